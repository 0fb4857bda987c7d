"""The attacker's counter-measures of countermeasures.py in torch, differentiable, so that training
and the oracle can take the expectation over them: the same STFT (25 ms Hann, 10 ms hop) for the
magnitude's smoothing, median and spectral subtraction; the band-pass and the 8 kHz round trip as
their magnitude responses on the whole utterance's spectrum; the speed change by linear
interpolation. `python3 countermeasure_path.py check IN.wav` compares each with the numpy one."""
import sys

import numpy as np
import torch
from scipy import signal

import countermeasures as cm

RATE, WINDOW, HOP = cm.RATE, cm.WINDOW, cm.HOP
NAMES = list(cm.NAMES)


def _spec(audio):
    window = torch.hann_window(WINDOW, periodic=True, dtype=audio.dtype)
    return torch.stft(audio, WINDOW, HOP, WINDOW, window=window, center=True, return_complex=True)


def _with_magnitude(audio, change):
    spec = _spec(audio)
    magnitude = spec.abs()
    changed = spec * (change(magnitude) / (magnitude + 1e-9))
    window = torch.hann_window(WINDOW, periodic=True, dtype=audio.dtype)
    return torch.istft(changed, WINDOW, HOP, WINDOW, window=window, center=True, length=audio.shape[-1])


def _around(m, frames):
    """(B, F, T) -> (B, F, T, frames): each frame with its neighbours, edges repeated."""
    half = frames // 2
    return torch.nn.functional.pad(m, (half, half), mode="replicate").unfold(-1, frames, 1)


def smooth(audio, frames):
    return _with_magnitude(audio, lambda m: _around(m, frames).mean(-1))


def median(audio, frames):
    return _with_magnitude(audio, lambda m: _around(m, frames).median(-1).values)


def subtract(audio, share=0.1, over=1.5, floor=0.05):
    def change(m):
        power = m ** 2
        energy = power.sum(1)
        quiet = (energy <= torch.quantile(energy, share, dim=1, keepdim=True)).to(m.dtype)[:, None]
        noise = (power * quiet).sum(-1, keepdim=True) / quiet.sum(-1, keepdim=True).clamp(min=1)
        return (torch.maximum(power - over * noise, floor ** 2 * power) + 1e-12).sqrt()
    return _with_magnitude(audio, change)


def _filtered(audio, response):
    """audio times a zero-phase magnitude response, zero-padded so nothing wraps around."""
    n = audio.shape[-1] + 2048
    freqs = np.fft.rfftfreq(n, 1 / RATE)
    gain = torch.as_tensor(response(freqs), dtype=audio.dtype)
    spectrum = torch.fft.rfft(audio, n)
    return torch.fft.irfft(spectrum * gain, n)[..., :audio.shape[-1]]


def band_pass(audio):
    sos = signal.butter(4, [300.0, 3400.0], btype="bandpass", fs=RATE, output="sos")
    # sosfiltfilt applies the filter twice: the squared magnitude, no phase
    return _filtered(audio, lambda f: np.abs(signal.sosfreqz(sos, f, fs=RATE)[1]) ** 2)


def narrowband(audio):
    # the round trip of an impulse: resample_poly's low-pass on the way down and up
    impulse = np.eye(1, 4001, 2000)[0]
    taps = signal.resample_poly(signal.resample_poly(impulse, 1, 2), 2, 1)
    return _filtered(audio, lambda f: np.abs(signal.freqz(taps, 1, f, fs=RATE)[1]))


def speed(audio, up, down):
    size = -(-audio.shape[-1] * up // down)
    return torch.nn.functional.interpolate(audio[:, None], size=size, mode="linear", align_corners=True)[:, 0]


TRANSFORMS = {
    "mean3": lambda a: smooth(a, 3), "mean5": lambda a: smooth(a, 5),
    "mean7": lambda a: smooth(a, 7), "mean9": lambda a: smooth(a, 9),
    "median3": lambda a: median(a, 3), "median5": lambda a: median(a, 5),
    "median7": lambda a: median(a, 7), "median9": lambda a: median(a, 9),
    "subtract": subtract, "bandpass": band_pass, "8k": narrowband,
    "faster": lambda a: speed(a, 20, 21), "slower": lambda a: speed(a, 21, 20),
}
assert list(TRANSFORMS) == NAMES


def apply(name, audio):
    """(B, T) audio through one counter-measure."""
    return TRANSFORMS[name](audio)


def check(wav):
    from wav import read_wav
    audio, _ = read_wav(wav)
    for name in NAMES:
        want = cm.apply(name, audio)
        got = apply(name, torch.from_numpy(audio)[None])[0].numpy()
        n = min(len(want), len(got))
        err = want[:n] - got[:n]
        snr = 10 * np.log10(np.sum(want[:n] ** 2) / (np.sum(err ** 2) + 1e-20))
        print(f"{name}: {len(want)} / {len(got)} samples, agreement {snr:.1f} dB")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        check(sys.argv[2])
    else:
        print(__doc__)
