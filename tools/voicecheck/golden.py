#!/usr/bin/python3
"""Golden vectors for the C++ inference: a few 3 s inputs and the scores that the numpy
reference of the exported network gives for them.

  golden.py MODEL.safetensors OUT.safetensors

Inputs (stored as F16, so both sides read the same float32 values): an espeak-ng sentence, a
chirp over white noise, faint pink noise, and digital silence."""
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicenet  # noqa: E402


def read_safetensors(path):
    with open(path, "rb") as fh:
        size = struct.unpack("<Q", fh.read(8))[0]
        header = json.loads(fh.read(size))
        data = fh.read()
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        start, end = info["data_offsets"]
        out[name] = np.frombuffer(data[start:end], dtype="<f4").reshape(info["shape"])
    return out


def espeak_sentence():
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "s.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-w", wav,
                        "The quick brown fox jumps over the lazy dog, twice a day."], check=True)
        raw = subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-e", "float", "-b", "32",
                              "-t", "raw", "-"], capture_output=True, check=True).stdout
    x = np.frombuffer(raw, dtype=np.float32)
    x = np.pad(x, (0, max(0, voicenet.WINDOW - len(x))))[:voicenet.WINDOW]
    return x * 0.5


def inputs():
    rng = np.random.default_rng(11)
    t = np.arange(voicenet.WINDOW) / voicenet.RATE
    chirp = 0.3 * np.sin(2 * np.pi * (100 * t + 600 * t * t)) + 0.05 * rng.standard_normal(len(t))
    pink = np.cumsum(rng.standard_normal(len(t)))
    pink = 0.003 * (pink - np.linspace(0, 1, len(t)) * pink[-1]) / np.std(pink)
    return np.stack([espeak_sentence(), chirp, pink, np.zeros(len(t))]).astype(np.float16)


def main():
    model, out = sys.argv[1], sys.argv[2]
    tensors = read_safetensors(model)
    x = inputs()
    expected = np.stack([voicenet.reference_forward(tensors, row.astype(np.float32)) for row in x])
    header, blobs, offset = {"__metadata__": {"model": os.path.basename(model)}}, [], 0
    for name, array, dtype, code in [("inputs", x, "<f2", "F16"),
                                     ("expected", expected, "<f4", "F32")]:
        data = np.ascontiguousarray(array, dtype=dtype).tobytes()
        header[name] = {"dtype": code, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(out, "wb") as fh:
        fh.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))
    print(expected)


if __name__ == "__main__":
    main()
