"""Reads the WAV files this pipeline writes (float or 16-bit PCM) with numpy alone, so that the
suite's efficacy test runs on a machine with no training set-up."""
import struct

import numpy as np


def read_wav(path):
    with open(path, "rb") as f:
        blob = f.read()
    # float or 16-bit PCM mono, the only kinds this pipeline writes
    fmt = blob.find(b"fmt ")
    code, channels, rate = struct.unpack("<HHI", blob[fmt + 8:fmt + 16])
    bits = struct.unpack("<H", blob[fmt + 22:fmt + 24])[0]
    if code == 0xFFFE:
        code = struct.unpack("<H", blob[fmt + 32:fmt + 34])[0]
    data = blob.find(b"data")
    size = struct.unpack("<I", blob[data + 4:data + 8])[0]
    raw = blob[data + 8:data + 8 + size]
    if code == 3 and bits == 32:
        samples = np.frombuffer(raw, dtype="<f4").astype(np.float64)
    elif code == 1 and bits == 16:
        samples = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0
    else:
        raise ValueError(f"{path}: unsupported WAV format {code}/{bits}")
    return samples.reshape(-1, channels).mean(1), rate
