"""Short-time objective intelligibility (STOI) of processed speech against clean speech.

The standard measure: both signals at 10 kHz, frames of 256 samples (Hann, half overlap) whose
clean energy lies within 40 dB of the loudest are kept, 512-point spectra are summed into 15
third-octave bands from 150 Hz, and over segments of 30 frames (384 ms) each band envelope of the
processed speech, scaled to the clean one's energy and clipped at a 15 dB signal-to-distortion
ratio, is correlated with the clean envelope. The score is the mean correlation, about 1 for
identical speech and near 0 for unrelated signals."""
import numpy as np
from scipy.signal import resample_poly

RATE, FRAME, FFT, BANDS, LOWEST, SEGMENT, BETA, RANGE = 10000, 256, 512, 15, 150.0, 30, -15.0, 40.0


def third_octave_bands():
    freqs = np.linspace(0, RATE, FFT + 1)[: FFT // 2 + 1]
    k = np.arange(BANDS)
    low = LOWEST * 2.0 ** ((2 * k - 1) / 6)
    high = LOWEST * 2.0 ** ((2 * k + 1) / 6)
    matrix = np.zeros((BANDS, len(freqs)))
    for j in range(BANDS):
        lo = np.argmin((freqs - low[j]) ** 2)
        hi = np.argmin((freqs - high[j]) ** 2)
        matrix[j, lo:hi] = 1.0
    return matrix


def _window():
    return np.hanning(FRAME + 2)[1:-1]


def _frames(x):
    count = 1 + (len(x) - FRAME) // (FRAME // 2)
    index = np.arange(count)[:, None] * (FRAME // 2) + np.arange(FRAME)[None, :]
    return x[index] * _window()


def _drop_silence(x, y):
    fx, fy = _frames(x), _frames(y)
    energy = 20 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = energy > energy.max() - RANGE
    fx, fy = fx[keep], fy[keep]
    length = (len(fx) - 1) * (FRAME // 2) + FRAME
    out_x, out_y = np.zeros(length), np.zeros(length)
    for i in range(len(fx)):
        at = i * (FRAME // 2)
        out_x[at:at + FRAME] += fx[i]
        out_y[at:at + FRAME] += fy[i]
    return out_x, out_y


def stoi(clean, processed, rate):
    clean = np.asarray(clean, dtype=np.float64)
    processed = np.asarray(processed, dtype=np.float64)
    n = min(len(clean), len(processed))
    clean, processed = clean[:n], processed[:n]
    if rate != RATE:
        g = np.gcd(int(rate), RATE)
        clean = resample_poly(clean, RATE // g, int(rate) // g)
        processed = resample_poly(processed, RATE // g, int(rate) // g)
    clean, processed = _drop_silence(clean, processed)
    if len(clean) < FRAME * SEGMENT // 2 + FRAME:
        raise ValueError("not enough speech for STOI (under 384 ms)")
    bands = third_octave_bands()
    spec_x = np.abs(np.fft.rfft(_frames(clean), FFT)) ** 2
    spec_y = np.abs(np.fft.rfft(_frames(processed), FFT)) ** 2
    env_x = np.sqrt(spec_x @ bands.T).T  # (bands, frames)
    env_y = np.sqrt(spec_y @ bands.T).T
    clip = 10 ** (-BETA / 20)
    scores = []
    for m in range(SEGMENT, env_x.shape[1] + 1):
        x = env_x[:, m - SEGMENT:m]
        y = env_y[:, m - SEGMENT:m]
        scale = np.linalg.norm(x, axis=1, keepdims=True) / (
            np.linalg.norm(y, axis=1, keepdims=True) + np.finfo(float).eps)
        y = np.minimum(y * scale, x * (1 + clip))
        x = x - x.mean(1, keepdims=True)
        y = y - y.mean(1, keepdims=True)
        x /= np.linalg.norm(x, axis=1, keepdims=True) + np.finfo(float).eps
        y /= np.linalg.norm(y, axis=1, keepdims=True) + np.finfo(float).eps
        scores.append(np.mean(np.sum(x * y, axis=1)))
    return float(np.mean(scores))
