"""A differentiable copy of the engine's reshaping stage in torch, and the parameter file "t".

The stage computes, per 10 ms frame of 16 kHz audio: a 400-sample periodic-Hann spectrum, 64
log band energies normalised by a running mean, a gated network of dilated layers, a
speech-presence gate, and a per-bin change of magnitude and phase resynthesised by overlap-add.
Everything the input alone decides (spectra, features, gate) is computed without gradients;
gradients flow through the network, the change limits and the resynthesis into the parameters.

`check` compares this copy with the engine on the same parameters:
  stage_model.py check PARAMS.safetensors INPUT.wav ENGINE_OUTPUT.wav [--level X]
where ENGINE_OUTPUT.wav is what vvx_protect_wav made of INPUT.wav with those parameters."""
import json
import math
import struct
import sys

import numpy as np
import torch
from torch.nn.functional import linear

from wav import read_wav

HOP, FRAME, BINS, BANDS = 160, 400, 201, 64
MAG_DEPTH, PHASE_DEPTH = 0.29700002, 0.099
GATE_HOLD, GATE_OFFSET, GATE_RANGE, GATE_FLOOR = 10, 6.0, 12.0, 150
ROUTER_BOUNDS = [(0.0, 0.45), (1000.0, 1.2), (2000.0, 1.6)]
LEVELS = {"balanced": 0.82, "strong": 0.90, "very-strong": 1.0}

# The configuration is kept scrambled in the file's metadata: each byte of the JSON text XORed
# with the top byte of SplitMix64(key + (i + 1) * gamma), as lowercase hex.
CONFIG_KEY, GOLDEN_GAMMA, MASK = 0x7E11A5C0F16D3A9B, 0x9E3779B97F4A7C15, (1 << 64) - 1


def _split_mix(z):
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9 & MASK
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB & MASK
    return z ^ (z >> 31)


def scramble_config(text):
    data = text.encode()
    return "".join(f"{b ^ (_split_mix((CONFIG_KEY + (i + 1) * GOLDEN_GAMMA) & MASK) >> 56):02x}"
                   for i, b in enumerate(data))


def restore_config(hex_text):
    data = bytes.fromhex(hex_text)
    return bytes(b ^ (_split_mix((CONFIG_KEY + (i + 1) * GOLDEN_GAMMA) & MASK) >> 56)
                 for i, b in enumerate(data)).decode()


def read_safetensors(path):
    with open(path, "rb") as f:
        blob = f.read()
    size = struct.unpack("<Q", blob[:8])[0]
    header = json.loads(blob[8:8 + size])
    metadata = header.pop("__metadata__", {})
    arrays = {}
    for name, info in header.items():
        if info["dtype"] != "F32":
            raise ValueError(f"{name}: only F32 arrays are read here")
        start, end = info["data_offsets"]
        arrays[name] = np.frombuffer(blob[8 + size + start:8 + size + end], dtype="<f4").reshape(
            info["shape"]).copy()
    return arrays, metadata


def write_safetensors(path, arrays, metadata):
    header, chunks, offset = {"__metadata__": metadata}, [], 0
    for name in sorted(arrays):
        raw = np.ascontiguousarray(arrays[name], dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(arrays[name].shape),
                        "data_offsets": [offset, offset + len(raw)]}
        chunks.append(raw)
        offset += len(raw)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + b"".join(chunks))


def bound_gains(bounds=ROUTER_BOUNDS):
    gains = np.ones(BINS, dtype=np.float32)
    ordered = sorted(bounds, key=lambda pair: pair[0])
    for k in range(BINS):
        hz = np.float32(k * 16000) / np.float32(400.0)
        for freq, mult in reversed(ordered):
            if freq <= hz:
                gains[k] = mult
                break
    return gains


def window():
    return 0.5 - 0.5 * torch.cos(2 * math.pi * torch.arange(FRAME, dtype=torch.float64) / FRAME)


def frame_count(samples):
    return 0 if samples < 201 else (samples - 200) // HOP + 1


def analyse(audio):
    """Spectra of every frame the stage analyses: audio (B, T) -> complex (B, N, 201)."""
    n = frame_count(audio.shape[-1])
    index = (torch.arange(n)[:, None] * HOP - 200 + torch.arange(FRAME)[None, :]).abs()
    frames = audio[:, index] * window().to(audio.dtype)
    return torch.fft.rfft(frames, dim=-1)


@torch.no_grad()
def band_features(power, band_matrix):
    """Running-mean normalised log bands: power (B, N, 201) -> (B, N, 64)."""
    logs = torch.log(linear(power, band_matrix) + 1e-6)
    n = logs.shape[1]
    # mean_0 = b_0; mean_n = 0.99^(n-1) b_0 + sum_{j=1}^{n-1} 0.01 * 0.99^(n-1-j) b_j.
    steps = torch.arange(n, dtype=logs.dtype)
    age = steps[:, None] - 1 - steps[None, :]
    weights = torch.where((age >= 0) & (steps[None, :] >= 1), 0.01 * 0.99 ** age.clamp(min=0),
                          torch.zeros(()))
    weights[1:, 0] = 0.99 ** (steps[1:] - 1)
    weights[0, 0] = 1.0
    mean = weights @ logs
    return (logs - mean) * 0.25


@torch.no_grad()
def gate_values(power, lookahead):
    """The speech-presence gate of every frame, 1.0 where it gives no value yet: (B, N)."""
    energy = power.sum(-1).double().cpu().numpy()
    out = np.ones(energy.shape)
    for b in range(energy.shape[0]):
        levels, floors, presence, smooth = [], [], [], []
        for n, e in enumerate(energy[b]):
            level = 10.0 * math.log10(e + 1e-10)
            if not levels:
                levels = [level, level]
            levels = (levels + [level])[-3:]
            m = sum(levels) / 3.0
            if not floors:
                floors = [m]
            floors = (floors + [m])[-GATE_FLOOR:]
            r = min(max((m - min(floors) - GATE_OFFSET) / GATE_RANGE, 0.0), 1.0)
            if not presence:
                presence = [0.0] * GATE_HOLD
            presence = (presence + [r])[-(GATE_HOLD + lookahead + 1):]
            if lookahead >= n + 1:
                continue
            held = max(presence)
            if not smooth:
                smooth = [held, held]
            smooth = (smooth + [held])[-3:]
            out[b, n] = sum(smooth) / 3.0
    return torch.from_numpy(out).to(power.dtype)


def bin_changes(limited, gate, level, gains, depth=1.0):
    """Each bin's gain and angle from the limited shapes (..., 402), the gate (..., 1), the level
    and the per-bin bounds; depth scales the magnitude change beyond the engine's own (1.0)."""
    gain = 1.0 + depth * level * MAG_DEPTH * gains * (limited[..., :BINS] * gate)
    angle = level * PHASE_DEPTH * gains * (limited[..., BINS:] * gate)
    return gain, angle


def resynthesise(spectra, gain, angle):
    """The changed spectra (B, M, 201) back to samples by overlap-add."""
    changed = spectra * gain * torch.polar(torch.ones_like(angle), angle)
    return overlap_add(torch.fft.irfft(changed, FRAME, dim=-1))


class Stage(torch.nn.Module):
    def __init__(self, hidden, rank, dilations, lookahead, band_matrix, seed=0):
        super().__init__()
        g = torch.Generator().manual_seed(seed)
        self.hidden, self.rank, self.dilations, self.lookahead = hidden, rank, list(dilations), lookahead
        self.pass_saturated = False
        self.register_buffer("band_matrix", torch.as_tensor(band_matrix, dtype=torch.float32))

        def param(*shape, scale):
            return torch.nn.Parameter(torch.randn(*shape, generator=g) * scale)

        self.in_w = param(hidden, 64, scale=1 / 8)
        self.in_b = param(hidden, scale=0.0)
        self.layers = torch.nn.ModuleList()
        for _ in self.dilations:
            layer = torch.nn.Module()
            layer.taps = param(hidden, 3, scale=0.5)
            layer.db = param(hidden, scale=0.0)
            layer.pw = param(2 * hidden, hidden, scale=hidden ** -0.5)
            layer.pb = param(2 * hidden, scale=0.0)
            layer.ow = param(hidden, hidden, scale=0.5 * hidden ** -0.5)
            layer.ob = param(hidden, scale=0.0)
            self.layers.append(layer)
        self.head_w = param(2 * rank, hidden, scale=hidden ** -0.5)
        self.head_b = param(2 * rank, scale=0.0)
        self.basis = param(BINS, rank, scale=0.3)

    def network(self, features):
        """features (B, N, 64) -> raw shapes (B, N, 402), frame by frame as the engine runs."""
        x = torch.nn.functional.silu(linear(features, self.in_w, self.in_b))
        for layer, d in zip(self.layers, self.dilations):
            def back(v, s):
                return torch.nn.functional.pad(v, (0, 0, s, 0))[:, :v.shape[1]]
            q = layer.db + layer.taps[:, 0] * back(x, 2 * d) + layer.taps[:, 1] * back(x, d) \
                + layer.taps[:, 2] * x
            z = linear(q, layer.pw, layer.pb)
            u = torch.sigmoid(z[..., :self.hidden]) * torch.nn.functional.silu(z[..., self.hidden:])
            x = x + linear(u, layer.ow, layer.ob)
        c = torch.tanh(linear(x, self.head_w, self.head_b))
        return torch.cat([linear(c[..., :self.rank], self.basis), linear(c[..., self.rank:], self.basis)], -1)

    def changes(self, audio, level, gains=None):
        """Per frame the stage's gain and angle of every bin, and the spectra they apply to.
        Returns (spectra (B, M, 201), gain (B, M, 201), angle (B, M, 201)) for the M frames
        that are resynthesised."""
        gains = torch.as_tensor(bound_gains() if gains is None else gains, dtype=audio.dtype)
        spectra = analyse(audio)
        power = spectra.real ** 2 + spectra.imag ** 2
        features = band_features(power.to(self.band_matrix.dtype), self.band_matrix).to(audio.dtype)
        gate = gate_values(power, self.lookahead)
        shapes = self.network(features)
        limited = torch.clamp(6.0 * shapes, -2.0, 2.0)
        if self.training and self.pass_saturated:
            # Same values, but shapes beyond the limit still learn which way they should move.
            limited = 6.0 * shapes + (limited - 6.0 * shapes).detach()
        lead = self.lookahead
        limited, gate = limited[:, lead:], gate[:, lead:, None]
        gain, angle = bin_changes(limited, gate, level, gains)
        return spectra[:, :limited.shape[1]], gain, angle

    def forward(self, audio, level, gains=None, clip=True):
        """audio (B, T) -> the stage's output (B, 160 (N - L) - 200), clipped to -1...1 as the
        engine writes it, or unclipped (clip=False) for training to see how far it overshoots."""
        out = resynthesise(*self.changes(audio, level, gains))
        return out.clamp(-1.0, 1.0) if clip else out

    def export(self, path, about):
        arrays = {"i.w": torch.cat([self.in_w, torch.zeros(self.hidden, 1)], 1), "i.b": self.in_b,
                  "h.w": self.head_w, "h.b": self.head_b, "u": self.basis, "m": self.band_matrix}
        for i, layer in enumerate(self.layers):
            arrays.update({f"{i}.d.w": layer.taps, f"{i}.d.b": layer.db, f"{i}.p.w": layer.pw,
                           f"{i}.p.b": layer.pb, f"{i}.o.w": layer.ow, f"{i}.o.b": layer.ob})
        arrays = {n: a.detach().float().numpy() for n, a in arrays.items()}
        config = json.dumps({"d": self.dilations, "l": self.lookahead}, separators=(",", ":"))
        write_safetensors(path, arrays, {"m": scramble_config(config), "about": about})

    @staticmethod
    def load(path):
        arrays, metadata = read_safetensors(path)
        config = json.loads(restore_config(metadata["m"]))
        hidden, rank = arrays["i.b"].shape[0], arrays["h.b"].shape[0] // 2
        stage = Stage(hidden, rank, config["d"], config["l"], arrays["m"])
        with torch.no_grad():
            stage.in_w.copy_(torch.from_numpy(arrays["i.w"].reshape(hidden, 65)[:, :64]))
            stage.in_b.copy_(torch.from_numpy(arrays["i.b"]))
            stage.head_w.copy_(torch.from_numpy(arrays["h.w"].reshape(2 * rank, hidden)))
            stage.head_b.copy_(torch.from_numpy(arrays["h.b"]))
            stage.basis.copy_(torch.from_numpy(arrays["u"].reshape(BINS, rank)))
            for i, layer in enumerate(stage.layers):
                layer.taps.copy_(torch.from_numpy(arrays[f"{i}.d.w"].reshape(hidden, 3)))
                layer.db.copy_(torch.from_numpy(arrays[f"{i}.d.b"]))
                layer.pw.copy_(torch.from_numpy(arrays[f"{i}.p.w"].reshape(2 * hidden, hidden)))
                layer.pb.copy_(torch.from_numpy(arrays[f"{i}.p.b"]))
                layer.ow.copy_(torch.from_numpy(arrays[f"{i}.o.w"].reshape(hidden, hidden)))
                layer.ob.copy_(torch.from_numpy(arrays[f"{i}.o.b"]))
        return stage


def overlap_add(frames):
    """Windowed frames (B, M, 400), frame m starting at sample 160 m - 200, -> the complete
    samples from stream index 0 on, divided by the summed squared window."""
    b, m, _ = frames.shape
    w = window().to(frames.dtype)
    fold = dict(output_size=(1, HOP * (m - 1) + FRAME), kernel_size=(1, FRAME), stride=(1, HOP))
    summed = torch.nn.functional.fold((frames * w).transpose(1, 2), **fold).reshape(b, -1)
    weight = torch.nn.functional.fold((w * w).expand(1, m, FRAME).transpose(1, 2).contiguous(),
                                      **fold).reshape(-1)
    complete = HOP * m - 200
    return summed[:, 200:200 + complete] / weight[200:200 + complete].clamp(min=1e-11)


def check(params, input_wav, engine_wav, level):
    stage = Stage.load(params).double()
    audio, _ = read_wav(input_wav)
    engine, _ = read_wav(engine_wav)
    with torch.no_grad():
        ours = stage(torch.from_numpy(audio)[None], level)[0].numpy()
    n = min(len(ours), len(engine))
    err = np.abs(ours[:n] - engine[:n]).max()
    print(f"max |torch - engine| over {n} samples: {err:.2e}")
    return err


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "check":
        lvl = float(sys.argv[sys.argv.index("--level") + 1]) if "--level" in sys.argv else 0.82
        sys.exit(0 if check(sys.argv[2], sys.argv[3], sys.argv[4], lvl) < 1e-4 else 1)
    print(__doc__)
    sys.exit(2)
