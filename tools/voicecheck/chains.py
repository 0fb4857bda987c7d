"""Recording and transmission chains that a voice passes through before Voice Check hears it:
telephone band with G.711 mu-law, GSM, G.722, Opus and MP3 at several rates, room reverberation
and equaliser changes. Training puts every class through them alike, so that a chain never
tells one class from another; evaluation uses them to hear wideband sources over a telephone.

Each chain is a list of ffmpeg or sox round trips on 16 kHz mono float32 audio."""
import subprocess

import numpy as np

RATE = 16000

_RAW_IN = ["-f", "f32le", "-ar", str(RATE), "-ac", "1", "-i", "-"]
_RAW_OUT = ["-ar", str(RATE), "-ac", "1", "-f", "f32le", "-"]


def _ffmpeg(args, data):
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", *args], input=data,
                          capture_output=True, timeout=300).stdout


def _codec(x, encode, container, filters=None):
    """Encodes with the given ffmpeg output options and decodes back to 16 kHz."""
    pre = ["-af", filters] if filters else []
    bits = _ffmpeg([*_RAW_IN, *pre, *encode, "-f", container, "-"], x.astype("<f4").tobytes())
    return np.frombuffer(_ffmpeg(["-f", container, "-i", "-", *_RAW_OUT], bits), dtype="<f4")


def _sox(x, effects):
    raw = ["-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1"]
    out = subprocess.run(["sox", "-q", *raw, "-", *raw, "-", *effects],
                         input=x.astype("<f4").tobytes(), capture_output=True, timeout=300).stdout
    return np.frombuffer(out, dtype="<f4")


TELEPHONE_BAND = "highpass=f=300,lowpass=f=3400"


def mulaw(x, rng):
    return _codec(x, ["-ar", "8000", "-c:a", "pcm_mulaw"], "wav", TELEPHONE_BAND)


def gsm(x, rng):
    return _codec(x, ["-ar", "8000", "-c:a", "libgsm"], "gsm", TELEPHONE_BAND)


def g722(x, rng):
    return _codec(x, ["-c:a", "g722"], "g722")


def opus(x, rng):
    rate = int(rng.choice([6, 10, 16, 24, 32]))
    return _codec(x, ["-c:a", "libopus", "-b:a", f"{rate}k"], "ogg")


def mp3(x, rng):
    rate = int(rng.choice([24, 32, 48, 64, 128]))
    sample = "16000" if rate < 48 else "22050"
    return _codec(x, ["-ar", sample, "-c:a", "libmp3lame", "-b:a", f"{rate}k"], "mp3")


def reverb(x, rng):
    y = _sox(x, ["reverb", str(int(rng.uniform(10, 70))), str(int(rng.uniform(20, 80))),
                 str(int(rng.uniform(20, 100))), "100", str(int(rng.uniform(0, 30)))])
    return y[:len(x)]


def equaliser(x, rng):
    effects = []
    for _ in range(int(rng.integers(1, 4))):
        effects += ["equalizer", str(int(rng.uniform(150, 6000))), f"{rng.uniform(0.5, 2):.2f}q",
                    f"{rng.uniform(-12, 10):.1f}"]
    y = _sox(x, effects)
    peak = float(np.abs(y).max()) if len(y) else 0.0
    return y / peak * 0.9 if peak > 1 else y


CHAINS = {"mulaw": mulaw, "gsm": gsm, "g722": g722, "opus": opus, "mp3": mp3, "reverb": reverb,
          "equaliser": equaliser}
# Chains made of two steps: a room or an equaliser before a codec.
PAIRS = [("reverb", "gsm"), ("equaliser", "mp3"), ("reverb", "opus"), ("equaliser", "mulaw")]


def apply(names, x, rng):
    """The audio through each named chain in turn, the same length as x (padded or cut)."""
    y = np.asarray(x, dtype=np.float32)
    for name in names:
        y = CHAINS[name](y, rng)
    out = np.zeros(len(x), dtype=np.float32)
    out[:min(len(x), len(y))] = y[:len(x)]
    return out


def random_chain(rng):
    """One chain, telephone chains as likely as all the others together."""
    r = rng.random()
    if r < 0.5:
        return [str(rng.choice(["mulaw", "gsm", "g722"]))]
    if r < 0.8:
        return [str(rng.choice(["opus", "mp3", "reverb", "equaliser"]))]
    return list(PAIRS[int(rng.integers(len(PAIRS)))])


def apply_joined(names, pieces, rng, gap=RATE // 2):
    """The same chain over many pieces in one run of each tool (starting ffmpeg costs far more
    than coding a minute of audio): the pieces are joined with half a second of silence
    between them, put through the chain and cut apart again."""
    silence = np.zeros(gap, dtype=np.float32)
    joined, starts, at = [], [], 0
    for p in pieces:
        starts.append(at)
        joined += [np.asarray(p, dtype=np.float32), silence]
        at += len(p) + gap
    y = apply(names, np.concatenate(joined), rng)
    return [y[s:s + len(p)] for s, p in zip(starts, pieces)]
