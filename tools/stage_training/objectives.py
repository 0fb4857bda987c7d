"""Differentiable measures the trainer balances: how far the features every recogniser starts
from move (mean-normalised MFCCs with deltas, and mean-normalised log-mel energies), how much of
the band envelopes that intelligibility rests on survives (STOI's own computation at 16 kHz), and
loudness and clipping; and two adversaries: PocketSphinx's phone models and a CTC phone
recogniser of our own."""
import math

import numpy as np

import torch
from torch.nn.functional import linear

RATE = 16000


def mel_matrix(bands, fft, low, high):
    def mel(hz):
        return 2595.0 * math.log10(1.0 + hz / 700.0)

    edges = torch.linspace(mel(low), mel(high), bands + 2)
    hz = 700.0 * (10 ** (edges / 2595.0) - 1.0)
    freqs = torch.linspace(0, RATE / 2, fft // 2 + 1)
    lo, mid, hi = hz[:-2, None], hz[1:-1, None], hz[2:, None]
    rise = (freqs[None] - lo) / (mid - lo)
    fall = (hi - freqs[None]) / (hi - mid)
    return torch.clamp(torch.minimum(rise, fall), min=0.0)


class Features(torch.nn.Module):
    """Recogniser front ends: (B, T) audio -> list of (B, N, C) mean-normalised features."""

    def __init__(self):
        super().__init__()
        self.register_buffer("mel40", mel_matrix(40, 512, 133.0, 6855.0))
        self.register_buffer("mel80", mel_matrix(80, 512, 20.0, 7600.0))
        n = torch.arange(40, dtype=torch.float32)
        self.register_buffer("dct", torch.cos(math.pi / 40 * (n[None] + 0.5) * torch.arange(13)[:, None]))
        self.register_buffer("window", torch.hamming_window(410, periodic=False))

    def power(self, audio):
        spec = torch.stft(audio, 512, hop_length=160, win_length=410, window=self.window,
                          center=False, return_complex=True)
        return (spec.real ** 2 + spec.imag ** 2).transpose(1, 2)

    def forward(self, audio):
        p = self.power(audio)
        logmel40 = torch.log(linear(p, self.mel40) + 1e-7)
        cep = linear(logmel40, self.dct)
        cep = cep - cep.mean(1, keepdim=True)
        delta = cep[:, 2:] - cep[:, :-2]
        dd = delta[:, 2:] - delta[:, :-2]
        logmel80 = torch.log(linear(p, self.mel80) + 1e-7)
        logmel80 = logmel80 - logmel80.mean(1, keepdim=True)
        return [cep, delta, dd, logmel80], p


def feature_shift(clean, changed, speech):
    """Mean distance between the front ends' features over the frames that hold speech."""
    total = 0.0
    for a, b in zip(clean, changed):
        n = a.shape[1]
        w = speech[:, -n:] if speech.shape[1] >= n else speech
        w = w[:, :n]
        d = ((a[:, :w.shape[1]] - b[:, :w.shape[1]]) ** 2).mean(-1)
        total = total + ((d + 1e-3).sqrt() * w).sum() / w.sum().clamp(min=1.0)
    return total / len(clean)


class Intelligibility(torch.nn.Module):
    """STOI computed at 16 kHz with the standard's time and frequency resolution (25.6 ms
    frames, 384 ms segments, 15 third-octave bands from 150 Hz, -15 dB clipping)."""

    def __init__(self):
        super().__init__()
        fft = 820
        freqs = torch.linspace(0, RATE / 2, fft // 2 + 1)
        k = torch.arange(15)
        low, high = 150.0 * 2.0 ** ((2 * k - 1) / 6), 150.0 * 2.0 ** ((2 * k + 1) / 6)
        bands = torch.zeros(15, fft // 2 + 1)
        for j in range(15):
            lo = int(torch.argmin((freqs - low[j]) ** 2))
            hi = int(torch.argmin((freqs - high[j]) ** 2))
            bands[j, lo:hi] = 1.0
        self.register_buffer("bands", bands)
        self.register_buffer("window", torch.hann_window(410, periodic=False))

    def envelopes(self, audio):
        spec = torch.stft(audio, 820, hop_length=205, win_length=410, window=self.window,
                          center=False, return_complex=True)
        power = (spec.real ** 2 + spec.imag ** 2).transpose(1, 2)
        return (linear(power, self.bands) + 1e-10).sqrt()

    def forward(self, clean, changed):
        """Per-utterance scores (B,), speech frames only by the clean energy's 40 dB range."""
        x, y = self.envelopes(clean), self.envelopes(changed)
        seg = 30
        xs = x.unfold(1, seg, 1)  # (B, S, 15, 30)
        ys = y.unfold(1, seg, 1)
        energy = 10 * torch.log10(x.pow(2).sum(-1) + 1e-10)
        keep = (energy > energy.max(1, keepdim=True).values - 40).float().unfold(1, seg, 1).mean(-1)
        scale = xs.norm(dim=-1, keepdim=True) / (ys.norm(dim=-1, keepdim=True) + 1e-8)
        ys = torch.minimum(ys * scale, xs * (1 + 10 ** 0.75))
        xs = xs - xs.mean(-1, keepdim=True)
        ys = ys - ys.mean(-1, keepdim=True)
        corr = (xs * ys).sum(-1) / (xs.norm(dim=-1) * ys.norm(dim=-1) + 1e-8)
        w = (keep > 0.8).float()
        return (corr.mean(-1) * w).sum(1) / w.sum(1).clamp(min=1.0)


def _sphinx_array(path):
    """Gaussian parameters of the recogniser's model: (codebooks, streams, densities, 13)."""
    blob = open(path, "rb").read()
    at = blob.find(b"endhdr\n") + 7
    head = np.frombuffer(blob[at:at + 32], dtype="<i4")
    if head[0] != 0x11223344:
        raise ValueError(f"{path}: unexpected byte order")
    books, streams, densities = (int(v) for v in head[1:4])
    lengths = [int(v) for v in head[4:4 + streams]]
    count = int(head[4 + streams])
    start = at + 4 * (5 + streams)
    values = np.frombuffer(blob[start:start + 4 * count], dtype="<f4")
    return torch.from_numpy(values.reshape(books, streams, densities, lengths[0]).copy())


class PhoneScores(torch.nn.Module):
    """The phone-level scores of PocketSphinx's US-English acoustic model as a differentiable
    adversary: its own front end (pre-emphasis, 25.6 ms Hamming frames, 25 mel filters from
    130 to 6800 Hz, orthonormal DCT, lifter 22, utterance mean removed, two delta streams) and
    its 42 phone codebooks of 128 Gaussians each, scored with even weights per codebook."""

    MODEL = "/usr/share/pocketsphinx/model/en-us/en-us"
    QUIET = ("SIL", "+NSN+", "+SPN+")

    def __init__(self):
        super().__init__()
        means = _sphinx_array(self.MODEL + "/means")
        variances = _sphinx_array(self.MODEL + "/variances").clamp(min=1e-4)
        const = -0.5 * ((means ** 2 / variances).sum(-1) + torch.log(2 * math.pi * variances).sum(-1))
        # Each stream's Gaussians as one product: [x^2, x, 1] times [-precision / 2, mean * precision, const].
        self.register_buffer("gaussians", torch.cat([-0.5 / variances, means / variances, const[..., None]], -1)
                             .permute(1, 0, 2, 3).reshape(3, -1, 27).contiguous())
        self.register_buffer("mel", mel_matrix(25, 512, 130.0, 6800.0))
        n = torch.arange(25, dtype=torch.float32)
        dct = torch.cos(math.pi / 25 * (n[None] + 0.5) * torch.arange(13)[:, None]) * math.sqrt(2 / 25)
        dct[0] *= math.sqrt(0.5)
        lifter = 1 + 11 * torch.sin(math.pi * torch.arange(13) / 22)
        self.register_buffer("dct", dct * lifter[:, None])
        self.register_buffer("window", torch.hamming_window(410, periodic=False))
        phones = ["+NSN+", "+SPN+", "AA", "AE", "AH", "AO", "AW", "AY", "B", "CH", "D", "DH", "EH",
                  "ER", "EY", "F", "G", "HH", "IH", "IY", "JH", "K", "L", "M", "N", "NG", "OW", "OY",
                  "P", "R", "S", "SH", "SIL", "T", "TH", "UH", "UW", "V", "W", "Y", "Z", "ZH"]
        self.phones = phones
        self.register_buffer("quiet", torch.tensor([p in self.QUIET for p in phones]))

    def features(self, audio):
        """audio (B, T) in -1...1 -> the model's 39 features (B, N, 39) per frame."""
        x = audio * 32768.0
        x = torch.cat([x[:, :1], x[:, 1:] - 0.97 * x[:, :-1]], 1)
        spec = torch.stft(x, 512, hop_length=160, win_length=410, window=self.window,
                          center=False, return_complex=True)
        power = (spec.real ** 2 + spec.imag ** 2).transpose(1, 2)
        cep = linear(torch.log(linear(power, self.mel) + 1.0), self.dct)
        cep = cep - cep.mean(1, keepdim=True)
        delta = cep[:, 4:] - cep[:, :-4]                       # c[t+2] - c[t-2]
        dd = delta[:, 2:] - delta[:, :-2]                      # d[t+1] - d[t-1]
        return torch.cat([cep[:, 3:-3], delta[:, 1:-1], dd], -1)

    def forward(self, feats):
        """features (M, 39) -> log scores (M, 42) of every phone."""
        total = 0.0
        one = torch.ones_like(feats[:, :1])
        for s in range(3):
            feat = feats[:, 13 * s:13 * s + 13]
            ll = linear(torch.cat([feat ** 2, feat, one], -1), self.gaussians[s])   # (M, 42*128)
            total = total + torch.logsumexp(ll.reshape(-1, 42, 128), -1) - math.log(128)
        return total


@torch.no_grad()
def phone_labels(scorer, clean, frames=256):
    """A random draw of speech frames of the clean audio and the phone the model hears in each."""
    fc = scorer.features(clean).reshape(-1, 39)
    pick = torch.randperm(fc.shape[0])[:frames * 2]
    label = scorer(fc[pick]).argmax(-1)
    speech = ~scorer.quiet[label]
    return pick[speech][:frames], label[speech][:frames]


def phone_confusion(scorer, changed, labels, temperature=1.0):
    """How often the model still hears the phone it hears in the clean speech: the mean
    posterior, over the frames phone_labels drew, of the clean frame's best phone in the
    changed frame; and how often it is still the best."""
    pick, label = labels
    fy = scorer.features(changed).reshape(-1, 39)
    got = torch.log_softmax(scorer(fy[pick]) / temperature, -1)
    p = got.gather(-1, label[:, None])[:, 0].exp()
    return p.mean(), (got.argmax(-1) == label).float().mean()


@torch.no_grad()
def ctc_labels(recogniser, clean):
    """Where a CTC phone recogniser emits a phone in the clean speech, and which: (mask, best)."""
    best = recogniser(clean).argmax(-1)
    return best != 0, best


def ctc_confusion(recogniser, changed, labels):
    """How often the CTC recogniser still emits, in the changed speech, the phone it emits in the
    clean speech at the same frame: the mean posterior, and how often it is still the best."""
    keep, best = labels
    got = recogniser(changed)
    p = got.gather(-1, best[..., None])[..., 0].exp()
    count = keep.sum().clamp(min=1)
    return (p * keep).sum() / count, ((got.argmax(-1) == best) & keep).sum() / count
