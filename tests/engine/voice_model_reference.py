#!/usr/bin/python3
"""Outside reference for the voice model's forward pass, written with numpy in float64 from the
model's description alone: spectra by np.fft.rfft of mirrored Hann frames, streaming log-mel
features, the causal convolutional stem and attention blocks of the encoder, the dilated gated
residual blocks, smoothing, shift and scales.

  voice_model_reference.py DIR
      reads DIR/manifest.json ({"arrays": {name: shape}, "info": {...}, "variant": n,
      "samples": n, "shift": s}), DIR/<name>.f32 for every array, DIR/mel.f32 (80 x 201) and
      DIR/input.f32, and writes DIR/first.f32 and DIR/second.f32 ([T, 201] float32 each)
"""
import json
import math
import os
import sys

import numpy as np


def load(directory, name, shape):
    return np.fromfile(os.path.join(directory, name + ".f32"), dtype=np.float32).astype(
        np.float64).reshape(shape)


def spectra(x):
    n = len(x)
    frames = n // 160 + 1
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    padded = np.pad(x, 200, mode="reflect")  # mirrors without repeating the edge
    rows = np.stack([padded[160 * i:160 * i + 400] * window for i in range(frames)])
    return np.abs(np.fft.rfft(rows, axis=1))


def log_mel_streaming(magnitude, mel):
    l = np.log10(np.maximum(magnitude ** 2 @ mel.T, 1e-10))
    running = np.maximum.accumulate(l.max(axis=1, keepdims=True), axis=0)
    return (np.maximum(l, running - 8) + 4) / 4


def delayed(x):
    return np.vstack([np.zeros((1, x.shape[1])), x[:-1]])


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def gelu(x):
    erf = np.vectorize(math.erf)
    return x * (1 + erf(x / math.sqrt(2))) / 2


def causal_conv(x, w, b, stride):
    """x [T, Cin], w stored [Cout, Cin, 3]: two zero frames in front, no padding behind."""
    padded = np.vstack([np.zeros((2, x.shape[1])), x])
    out_frames = (padded.shape[0] - 3) // stride + 1
    out = np.zeros((out_frames, w.shape[0]))
    for t in range(out_frames):
        window = padded[t * stride:t * stride + 3]  # [3, Cin]
        out[t] = np.einsum("kc,ock->o", window, w)
    return gelu(out + b)


def encoder(m, a, heads):
    x = causal_conv(m, a["e.c0.w"], a["e.c0.b"], 1)
    x = causal_conv(x, a["e.c1.w"], a["e.c1.b"], 2)
    t, d = x.shape
    x = x + a["e.p"][:t]
    h = d // heads
    mask = np.triu(np.full((t, t), -np.inf), 1)
    i = 0
    while "e.%d.1.w" % i in a:
        p = "e.%d." % i
        y = layer_norm(x, a[p + "0.w"], a[p + "0.b"])
        q = y @ a[p + "1.w"].T + a[p + "1.b"]
        k = y @ a[p + "2.w"].T
        v = y @ a[p + "3.w"].T + a[p + "3.b"]
        out = np.zeros_like(x)
        for g in range(heads):
            cols = slice(g * h, (g + 1) * h)
            scores = q[:, cols] @ k[:, cols].T / math.sqrt(h) + mask
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            out[:, cols] = (scores / scores.sum(axis=1, keepdims=True)) @ v[:, cols]
        x = x + out @ a[p + "4.w"].T + a[p + "4.b"]
        y = layer_norm(x, a[p + "5.w"], a[p + "5.b"])
        x = x + gelu(y @ a[p + "6.w"].T + a[p + "6.b"]) @ a[p + "7.w"].T + a[p + "7.b"]
        i += 1
    return layer_norm(x, a["e.n.w"], a["e.n.b"])


def sigmoid(x):
    return 1 / (1 + np.exp(-x))


def smooth(x):
    t, f = x.shape
    out = np.zeros_like(x)
    for r in range(t):
        for c in range(f):
            out[r, c] = x[max(r - 2, 0):r + 1, max(c - 1, 0):c + 2].sum() / 9
    return out


def advance(x, s):
    if s < 1:
        return x
    rows = [min(t + s, x.shape[0] - 1) for t in range(x.shape[0])]
    return x[rows]


def main(directory):
    manifest = json.load(open(os.path.join(directory, "manifest.json")))
    a = {name: load(directory, name, shape) for name, shape in manifest["arrays"].items()}
    info = manifest["info"]
    mel = load(directory, "mel", (80, 201))
    x = np.fromfile(os.path.join(directory, "input.f32"), dtype=np.float32).astype(np.float64)

    m = spectra(x)
    t = m.shape[0]
    lp = delayed(np.log1p(100 * m))
    mp = delayed(log_mel_streaming(m, mel))
    e = np.repeat(encoder(mp, a, info["h"]), 2, axis=0)
    e = e[:t] if e.shape[0] >= t else np.vstack([e, np.zeros((t - e.shape[0], e.shape[1]))])
    v = np.tile(a["z%d" % manifest["variant"]], (t, 1))
    h = np.hstack([lp, e, v]) @ a["i.w"][:, :, 0].T + a["i.b"]
    h = h * sigmoid(h)
    c = h.shape[1]
    for i in range(info["b"]):
        p = "h%d." % i
        d = 2 ** (i % info["c"])
        taps = a[p + "0.w"][:, 0, :]  # [C, 3]
        y = np.zeros_like(h)
        for r in range(t):
            for j, back in enumerate((2 * d, d, 0)):
                if r - back >= 0:
                    y[r] += taps[:, j] * h[r - back]
        y = (y + a[p + "0.b"]) @ a[p + "1.w"][:, :, 0].T + a[p + "1.b"]
        z = y[:, c:]
        h = layer_norm(h + sigmoid(y[:, :c]) * z * sigmoid(z), a[p + "2.w"], a[p + "2.b"])
    o = h @ a["o.w"][:, :, 0].T + a["o.b"]
    first = advance(np.tanh(smooth(o[:, :201])), manifest["shift"]) * info["g"]
    second = advance(np.tanh(smooth(o[:, 201:])), manifest["shift"]) * info["p"]
    first.astype(np.float32).tofile(os.path.join(directory, "first.f32"))
    second.astype(np.float32).tofile(os.path.join(directory, "second.f32"))


if __name__ == "__main__":
    main(sys.argv[1])
