"""The Voice Check network: 3 s of 16 kHz audio in, three probabilities out (human, machine,
other). The front end (Hann frames, power spectrum, mel bands, log, gain normalisation) is fixed;
the C++ inference in app/voicecheck/ computes exactly the same steps from the exported file."""
import numpy as np
import torch
from torch import nn

RATE = 16000
WINDOW = 48000
FRAME = 400  # 25 ms
HOP = 320  # 20 ms
FFT = 512
MELS = 64
LOG_FLOOR = 1e-6  # about -80 dBFS of white noise: keeps exact-zero samples from standing out
FRAMES = 1 + (WINDOW - FRAME) // HOP
CHANNELS = (48, 64, 96, 96)
KERNELS = (5, 3, 3, 3)
HIDDEN = 48


def hann(n):
    return (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)).astype(np.float32)


def mel_matrix():
    """Triangular filters on the HTK mel scale from 0 to 8 kHz, [MELS, FFT/2+1]."""
    def mel(f):
        return 2595.0 * np.log10(1.0 + f / 700.0)

    def hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    bins = np.arange(FFT // 2 + 1) * RATE / FFT
    edges = hz(np.linspace(mel(0.0), mel(RATE / 2), MELS + 2))
    m = np.zeros((MELS, FFT // 2 + 1), dtype=np.float64)
    for i in range(MELS):
        lo, mid, hi = edges[i], edges[i + 1], edges[i + 2]
        up = (bins - lo) / (mid - lo)
        down = (hi - bins) / (hi - mid)
        m[i] = np.maximum(0.0, np.minimum(up, down))
    return m.astype(np.float32)


class VoiceNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("window", torch.from_numpy(hann(FRAME)))
        self.register_buffer("mel", torch.from_numpy(mel_matrix()))
        layers = []
        previous = MELS
        for channels, kernel in zip(CHANNELS, KERNELS):
            layers.append(nn.Conv1d(previous, channels, kernel, padding=kernel // 2))
            layers.append(nn.BatchNorm1d(channels))
            previous = channels
        self.layers = nn.ModuleList(layers)
        self.fc1 = nn.Linear(2 * previous, HIDDEN)
        self.fc2 = nn.Linear(HIDDEN, 3)
        self.dropout = nn.Dropout(0.3)

    def mel_power(self, x):
        frames = (x.unfold(1, FRAME, HOP) * self.window).contiguous()
        spectrum = torch.fft.rfft(frames, n=FFT)
        power = spectrum.real**2 + spectrum.imag**2
        return power @ self.mel.T  # [B, FRAMES, MELS]

    def logits(self, x):
        return self.logits_from_power(self.mel_power(x))

    def logits_from_power(self, power):
        logmel = torch.log(power + LOG_FLOOR)
        logmel = logmel - logmel.mean(dim=(1, 2), keepdim=True)
        h = logmel.transpose(1, 2)  # [B, MELS, FRAMES]
        count = len(CHANNELS)
        for i in range(count):
            h = torch.relu(self.layers[2 * i + 1](self.layers[2 * i](h)))
            if i + 1 < count:
                h = nn.functional.max_pool1d(h, 2)
        pooled = torch.cat([h.mean(dim=2), h.amax(dim=2)], dim=1)
        return self.fc2(self.dropout(torch.relu(self.fc1(pooled))))

    def forward(self, x):
        return torch.softmax(self.logits(x), dim=1)


def export_tensors(net, temperature=1.0, machine_shift=0.0):
    """The inference tensors: batch norm folded into each convolution, the calibration
    temperature and the lowering of the machine logit folded into the last layer."""
    net = net.eval()
    out = {"frontend.window": net.window, "frontend.mel": net.mel}
    for i in range(len(CHANNELS)):
        conv, bn = net.layers[2 * i], net.layers[2 * i + 1]
        scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
        out[f"conv{i + 1}.weight"] = conv.weight * scale[:, None, None]
        out[f"conv{i + 1}.bias"] = (conv.bias - bn.running_mean) * scale + bn.bias
    out["fc1.weight"] = net.fc1.weight
    out["fc1.bias"] = net.fc1.bias
    out["fc2.weight"] = net.fc2.weight / temperature
    out["fc2.bias"] = net.fc2.bias / temperature - torch.tensor([0.0, machine_shift, 0.0])
    return {k: v.detach().to(torch.float32).contiguous().numpy() for k, v in out.items()}


def reference_forward(t, x):
    """The exported network in numpy, step by step as the C++ code runs it."""
    x = np.asarray(x, dtype=np.float32)
    frames = np.lib.stride_tricks.sliding_window_view(x, FRAME)[::HOP] * t["frontend.window"]
    spectrum = np.fft.rfft(frames.astype(np.float64), n=FFT)
    power = (spectrum.real**2 + spectrum.imag**2).astype(np.float32)
    logmel = np.log(power @ t["frontend.mel"].T + np.float32(LOG_FLOOR))
    h = (logmel - logmel.mean()).T
    count = len(CHANNELS)
    for i in range(count):
        w, b = t[f"conv{i + 1}.weight"], t[f"conv{i + 1}.bias"]
        k = w.shape[2]
        padded = np.pad(h, ((0, 0), (k // 2, k // 2)))
        cols = np.stack([padded[:, j:j + h.shape[1]] for j in range(k)], axis=1)
        h = np.maximum(0.0, np.einsum("oik,ikt->ot", w, cols) + b[:, None])
        if i + 1 < count:
            n = h.shape[1] // 2
            h = np.maximum(h[:, 0:2 * n:2], h[:, 1:2 * n:2])
    pooled = np.concatenate([h.mean(axis=1), h.max(axis=1)])
    hidden = np.maximum(0.0, t["fc1.weight"] @ pooled + t["fc1.bias"])
    logits = t["fc2.weight"] @ hidden + t["fc2.bias"]
    e = np.exp(logits - logits.max())
    return (e / e.sum()).astype(np.float32)


def save_safetensors(path, tensors, metadata):
    import json
    import struct

    header, offset, chunks = {"__metadata__": metadata}, 0, []
    for name in sorted(tensors):
        data = np.ascontiguousarray(tensors[name], dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(tensors[name].shape),
                        "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        chunks.append(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for c in chunks:
            f.write(c)


def parameter_count(net):
    return sum(p.numel() for p in net.parameters())


if __name__ == "__main__":
    net = VoiceNet()
    print(parameter_count(net), "parameters;", FRAMES, "frames")
    x = torch.randn(2, WINDOW) * 0.1
    print(net(x))
    t = export_tensors(net)
    print(reference_forward(t, x[0].numpy()), net.eval()(x[:1]))
