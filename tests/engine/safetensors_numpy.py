#!/usr/bin/python3
"""Outside reference for the engine's safetensors reader and the tools' writer, written from the
published format with numpy (the safetensors package is not available on Debian).

  safetensors_numpy.py write DIR
      writes DIR/numpy.safetensors and DIR/expected.json (each tensor's shape and its values
      widened to float32, exactly representable in JSON, plus the metadata)
  safetensors_numpy.py check FILE SOURCE.json
      reads FILE (written by our writer) and checks every tensor against SOURCE.json: the
      dtype and shape, and the values as numpy rounds the source floats to that dtype
"""
import json
import struct
import sys

import numpy as np


def bf16_bits(values):
    """Round float32 values to bfloat16 bit patterns, nearest with ties to even."""
    bits = np.asarray(values, dtype=np.float32).view(np.uint32).astype(np.uint64)
    rounded = ((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16).astype(np.uint16)
    nan = np.isnan(np.asarray(values, dtype=np.float32))
    rounded[nan] = ((bits[nan] >> 16) | 0x40).astype(np.uint16)
    return rounded


def write(directory):
    rng = np.random.default_rng(7)
    tensors = {
        "weight": ("F32", rng.standard_normal((3, 4)).astype(np.float32)),
        "bias": ("F16", np.array([0.5, -2.0, 65504.0, 6e-8, -0.0, 1e-3], dtype=np.float16)),
        "gate": ("BF16", rng.standard_normal((2, 2, 2)).astype(np.float32)),
        "scale": ("F32", np.array(3.25, dtype=np.float32)),
        "empty": ("F16", np.zeros((0, 5), dtype=np.float16)),
    }
    metadata = {"format": "pt", "note": "written by numpy"}

    header, chunks, offset, expected = {"__metadata__": metadata}, [], 0, {}
    for name, (dtype, array) in tensors.items():
        if dtype == "BF16":
            raw = bf16_bits(array.reshape(-1)).astype("<u2").tobytes()
            widened = (bf16_bits(array.reshape(-1)).astype(np.uint32) << 16).view(np.float32)
        else:
            raw = array.astype("<f4" if dtype == "F32" else "<f2").tobytes()
            widened = array.reshape(-1).astype(np.float32)
        header[name] = {"dtype": dtype, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(raw)]}
        chunks.append(raw)
        offset += len(raw)
        expected[name] = {"shape": list(array.shape), "values": [float(v) for v in widened]}
    expected["__metadata__"] = metadata

    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(f"{directory}/numpy.safetensors", "wb") as out:
        out.write(struct.pack("<Q", len(text)) + text + b"".join(chunks))
    with open(f"{directory}/expected.json", "w") as out:
        json.dump(expected, out)


def check(path, source_path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + length])
    body = data[8 + length :]
    with open(source_path) as f:
        source = json.load(f)

    assert header.get("__metadata__", {}) == source["__metadata__"], "metadata differs"
    names = set(header) - {"__metadata__"}
    assert names == set(source) - {"__metadata__"}, f"tensor names differ: {sorted(names)}"
    for name in names:
        info, want = header[name], source[name]
        assert info["dtype"] == want["dtype"], f"{name}: dtype {info['dtype']}"
        assert info["shape"] == want["shape"], f"{name}: shape {info['shape']}"
        begin, end = info["data_offsets"]
        raw = body[begin:end]
        values = np.asarray(want["values"], dtype=np.float32)
        if info["dtype"] == "F32":
            got, ref = np.frombuffer(raw, "<u4"), values.view(np.uint32)
        elif info["dtype"] == "F16":
            got, ref = np.frombuffer(raw, "<u2"), values.astype(np.float16).view(np.uint16)
        else:
            got, ref = np.frombuffer(raw, "<u2"), bf16_bits(values)
        assert np.array_equal(got, ref), f"{name}: {got} != {ref}"


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
