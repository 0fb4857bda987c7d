"""What an attacker who knows nothing of the stage can cheaply do to protected speech before
recognising it, each a few lines of scipy that leave clean speech as recognisable and as
intelligible as it was: smoothing or a median of the STFT magnitude over a few 10 ms frames,
spectral subtraction with a noise profile from the pauses, a telephone band-pass, a round trip
through 8 kHz, and a speed change of 5 % either way. Numpy and scipy only, so the suite's efficacy test
can use them.

  apply(name, audio) -> audio      (16 kHz float, name from NAMES)"""
import numpy as np
from scipy import ndimage, signal

RATE = 16000
WINDOW = 400   # 25 ms
HOP = 160      # 10 ms: "over N frames" is N times 10 ms


def _stft(audio):
    _, _, spec = signal.stft(audio, RATE, window="hann", nperseg=WINDOW, noverlap=WINDOW - HOP)
    return spec


def _istft(spec, length):
    _, out = signal.istft(spec, RATE, window="hann", nperseg=WINDOW, noverlap=WINDOW - HOP)
    return np.pad(out, (0, max(0, length - len(out))))[:length]


def _with_magnitude(audio, change):
    """The audio with its STFT magnitude replaced by change(magnitude) and its phase kept."""
    spec = _stft(audio)
    magnitude = np.abs(spec)
    return _istft(change(magnitude) * np.exp(1j * np.angle(spec)), len(audio))


def smooth(audio, frames):
    """Each bin's magnitude averaged over `frames` frames centred on each."""
    return _with_magnitude(audio, lambda m: ndimage.uniform_filter1d(m, frames, axis=1, mode="nearest"))


def median(audio, frames):
    """Each bin's magnitude replaced by its median over `frames` frames centred on each."""
    return _with_magnitude(audio, lambda m: ndimage.median_filter(m, size=(1, frames), mode="nearest"))


def subtract(audio, share=0.1, over=1.5, floor=0.05):
    """Power spectral subtraction of the mean spectrum of the quietest tenth of the frames."""
    def change(m):
        power = m ** 2
        energy = power.sum(0)
        quiet = energy <= np.quantile(energy, share)
        noise = power[:, quiet].mean(1, keepdims=True)
        return np.sqrt(np.maximum(power - over * noise, floor ** 2 * power))
    return _with_magnitude(audio, change)


def band_pass(audio, low=300.0, high=3400.0):
    sos = signal.butter(4, [low, high], btype="bandpass", fs=RATE, output="sos")
    return signal.sosfiltfilt(sos, audio)


def narrowband(audio):
    """Down to 8 kHz and back."""
    return signal.resample_poly(signal.resample_poly(audio, 1, 2), 2, 1)[:len(audio)]


def speed(audio, up, down):
    """Played down / up times as fast: up / down times the samples at the same rate, the pitch
    moving with the tempo."""
    return signal.resample_poly(audio, up, down)


NAMES = {
    "mean3": lambda a: smooth(a, 3), "mean5": lambda a: smooth(a, 5),
    "mean7": lambda a: smooth(a, 7), "mean9": lambda a: smooth(a, 9),
    "median3": lambda a: median(a, 3), "median5": lambda a: median(a, 5),
    "median7": lambda a: median(a, 7), "median9": lambda a: median(a, 9),
    "subtract": subtract, "bandpass": band_pass, "8k": narrowband,
    "faster": lambda a: speed(a, 20, 21), "slower": lambda a: speed(a, 21, 20),
}


def apply(name, audio):
    return NAMES[name](np.asarray(audio, dtype=np.float64))
