#!/usr/bin/env python3
"""Independent numpy reference of the audio-profile network's forward pass.

Usage: audio_profile_reference.py OUTDIR
Writes OUTDIR/model.bin (plain model bytes with seeded weights), OUTDIR/input.f32 (test
samples, including out-of-range and non-finite ones) and OUTDIR/expected.f32 (the outputs)."""
import struct
import sys

import numpy as np

H, C = 64, 16


def main(outdir):
    rng = np.random.default_rng(1234)
    sizes = [(3 * H, C), (3 * H, H), (3 * H,), (3 * H,), (3 * H, H), (3 * H, H), (3 * H,), (3 * H,),
             (C, H), (C,)]
    arrays = [rng.uniform(-0.6, 0.6, s).astype(np.float32) for s in sizes]
    with open(f"{outdir}/model.bin", "wb") as f:
        f.write(struct.pack("<4I", 0x314D5041, C, H, 2))
        for a in arrays:
            f.write(a.astype("<f4").tobytes())

    t = np.arange(300, dtype=np.float32)
    x = (1.5 * np.sin(t * 0.07)).astype(np.float32)
    x[5] = np.inf
    x[17] = np.nan
    x[40] = -np.inf
    x.astype("<f4").tofile(f"{outdir}/input.f32")

    layers = [arrays[0:4], arrays[4:8]]
    out_w, out_b = arrays[8], arrays[9]
    n = len(x)
    clean = np.where(np.isfinite(x), np.clip(x, -1, 1), 0).astype(np.float32)
    padded = np.zeros(((n + C - 1) // C) * C, np.float32)
    padded[:n] = clean
    hs = [np.zeros(H, np.float32) for _ in layers]
    out = []
    sig = lambda v: 1 / (1 + np.exp(-v))
    for s in range(0, n, C):
        inp = padded[s:s + C]
        for li, (wx, wh, bx, bh) in enumerate(layers):
            a = bx + wx @ inp
            b = bh + wh @ hs[li]
            r = sig(a[:H] + b[:H])
            z = sig(a[H:2 * H] + b[H:2 * H])
            c = np.tanh(a[2 * H:] + r * b[2 * H:])
            hs[li] = ((1 - z) * c + z * hs[li]).astype(np.float32)
            inp = hs[li]
        y = np.tanh(out_b + out_w @ hs[-1])
        out.extend(y[:min(C, n - s)])
    np.asarray(out, np.float32).astype("<f4").tofile(f"{outdir}/expected.f32")


if __name__ == "__main__":
    main(sys.argv[1])
