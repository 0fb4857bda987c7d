#!/usr/bin/env python3
"""Independent reference of the reshaping stage, written from the algorithm's description
rather than from the C++ code: frames, spectra by numpy's FFT (not the stage's own
FFT), band features, the dilated gated network, the speech-presence gate and overlap-add
resynthesis, all in double precision.

Usage: frame_stage_reference.py DIR
DIR holds manifest.json ({"dilations": [...], "lookahead": L, "level": x, "hidden": H,
"rank": K}), one little-endian float32 file per array (NAME.f32: "i.w", "i.b", "h.w", "h.b",
"u", "m", "bound_gains", "0.d.w", ...) and input.f32; the reference writes output.f32."""
import json
import os
import sys

import numpy as np

HOP, FRAME, BINS, BANDS = 160, 400, 201, 64


def load(directory, name, shape=None):
    values = np.fromfile(os.path.join(directory, name + ".f32"), dtype="<f4").astype(np.float64)
    return values.reshape(shape) if shape else values


def silu(v):
    return v / (1.0 + np.exp(-v))


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


class Gate:
    def __init__(self, lookahead):
        self.lookahead, self.hold, self.offset, self.range, self.floor_frames = lookahead, 10, 6.0, 12.0, 150
        self.energy, self.floor_history, self.presence, self.smoothing = [], [], [], []
        self.frames = 0

    @staticmethod
    def capped(values, value, cap):
        values.append(value)
        del values[: max(0, len(values) - cap)]

    def update(self, energy):
        level = 10.0 * np.log10(energy + 1e-10)
        if not self.energy:
            self.energy = [level, level]
        self.capped(self.energy, level, 3)
        mean = sum(self.energy) / 3.0
        if not self.floor_history:
            self.floor_history = [mean]
        self.capped(self.floor_history, mean, self.floor_frames)
        r = min(max((mean - min(self.floor_history) - self.offset) / self.range, 0.0), 1.0)
        if not self.presence:
            self.presence = [0.0] * self.hold
        self.capped(self.presence, r, self.hold + self.lookahead + 1)
        self.frames += 1
        if self.lookahead >= self.frames:
            return None
        held = max(self.presence)
        if not self.smoothing:
            self.smoothing = [held, held]
        self.capped(self.smoothing, held, 3)
        return sum(self.smoothing) / 3.0


def limit(v):
    a = 3.0 * v
    return np.where(a <= -1.0, -2.0, 2.0 * np.minimum(a, 1.0))


def main(directory):
    with open(os.path.join(directory, "manifest.json")) as f:
        manifest = json.load(f)
    h, k, lookahead = manifest["hidden"], manifest["rank"], manifest["lookahead"]
    level = manifest["level"]
    in_w = load(directory, "i.w", (h, 65))[:, :64]
    in_b = load(directory, "i.b")
    head_w, head_b = load(directory, "h.w", (2 * k, h)), load(directory, "h.b")
    basis, bands = load(directory, "u", (BINS, k)), load(directory, "m", (BANDS, BINS))
    gains = load(directory, "bound_gains")
    layers = []
    for i, d in enumerate(manifest["dilations"]):
        taps = load(directory, f"{i}.d.w", (h, 3))
        layers.append(dict(d=d, taps=taps, db=load(directory, f"{i}.d.b"),
                           pw=load(directory, f"{i}.p.w", (2 * h, h)), pb=load(directory, f"{i}.p.b"),
                           ow=load(directory, f"{i}.o.w", (h, h)), ob=load(directory, f"{i}.o.b"),
                           history=[np.zeros(h)] * (2 * d)))
    x_in = load(directory, "input")
    mag_depth, phase_depth = level * 0.3 * 0.99 * gains, level * 0.1 * 0.99 * gains

    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME)
    gate = Gate(lookahead)
    band_mean = None
    pending = []  # spectra waiting for resynthesis
    total = len(x_in)
    ola = np.zeros(total + FRAME)
    weight = np.zeros(total + FRAME)
    n = 0
    while (total >= 201) if n == 0 else (total >= HOP * n + 200):
        idx = np.abs(HOP * n - 200 + np.arange(FRAME))
        spectrum = np.fft.rfft(x_in[idx] * window)
        power = np.abs(spectrum) ** 2
        log_bands = np.log(bands @ power + 1e-6)
        mean = log_bands if band_mean is None else band_mean
        features = (log_bands - mean) * 0.25
        band_mean = 0.99 * mean + 0.01 * log_bands

        x = silu(in_b + in_w @ features)
        for layer in layers:
            # history[-2d] is the input of 2d frames ago, history[-d] that of d frames ago.
            hist, d = layer["history"], layer["d"]
            q = layer["db"] + layer["taps"][:, 0] * hist[-2 * d] + layer["taps"][:, 1] * hist[-d] + layer["taps"][:, 2] * x
            layer["history"] = hist[1:] + [x]
            z = layer["pb"] + layer["pw"] @ q
            u = sigmoid(z[:h]) * silu(z[h:])
            x = x + layer["ob"] + layer["ow"] @ u
        c = np.tanh(head_b + head_w @ x)
        shape = np.concatenate([basis @ c[:k], basis @ c[k:]])
        g = gate.update(power.sum())

        pending.append(spectrum)
        n += 1
        if n > lookahead:
            old = pending.pop(0)
            g = 1.0 if g is None else g
            gain = 1.0 + mag_depth * limit(shape[:BINS]) * g
            angle = phase_depth * limit(shape[BINS:]) * g
            y = np.fft.irfft(old * gain * np.exp(1j * angle), FRAME)
            m = n - 1 - lookahead
            for j in range(FRAME):
                t = HOP * m - 200 + j
                if t >= 0:
                    ola[t] += y[j] * window[j]
                    weight[t] += window[j] ** 2
    frames = n
    emitted = max(0, HOP * (frames - lookahead) - 200) if frames >= lookahead + 2 else 0
    out = np.clip(ola[:emitted] / np.maximum(weight[:emitted], 1e-11), -1.0, 1.0)
    out.astype("<f4").tofile(os.path.join(directory, "output.f32"))


if __name__ == "__main__":
    main(sys.argv[1])
