#!/usr/bin/python3
"""Builds the Voice Check training corpus from the packages that fetch_data.sh unpacked.

  prepare_data.py DATA_DIR [--workers N]

Writes DATA_DIR/corpus/<class>/<group>.npy (16 kHz mono int16, clips joined by short gaps) and
DATA_DIR/corpus/manifest.json with, per stream, its class (human, machine, other), the speaker
behind it, the voice that speaks it and the method that made it. Recorded speech is human;
every Debian synthesiser, and vocoder resynthesis of the recorded speech (Griffin-Lim, SPTK's
mel-cepstral vocoder, codec2), is machine; music and effects are other."""
import argparse
import glob
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np

RATE = 16000
SPTK = "/usr/libexec/sptk/bin"
MAX_GROUP_SECONDS = 900  # no single speaker or voice dominates
SENTENCES_PER_VOICE = 260
VOCODED_SPEAKERS = 32
FESTIVAL_SENTENCES = 120


def resample(x, rate):
    """To 16 kHz through the spectrum: exact for the short clips the packages hold."""
    if rate == RATE or len(x) == 0:
        return x.astype(np.float32)
    n = int(round(len(x) * RATE / rate))
    spectrum = np.fft.rfft(x)[:n // 2 + 1]
    return (np.fft.irfft(spectrum, n=n) * (n / len(x))).astype(np.float32)


def decode(path):
    """Any file libsndfile, sox or ffmpeg reads, as 16 kHz mono float32. libsndfile reads in
    this process: starting a decoder per clip of a second costs far more than decoding it."""
    if path.endswith((".ogg", ".wav", ".flac")):
        import soundfile
        try:
            x, rate = soundfile.read(path, dtype="float32", always_2d=True)
            return resample(x.mean(axis=1), rate)
        except RuntimeError:
            pass
    if path.endswith(".g722"):
        cmd = ["ffmpeg", "-v", "quiet", "-f", "g722", "-i", path, "-ar", str(RATE), "-ac", "1",
               "-f", "s16le", "-"]
    else:
        cmd = ["sox", "-q", path, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed",
               "-t", "raw", "-"]
    out = subprocess.run(cmd, capture_output=True).stdout
    return np.frombuffer(out, dtype=np.int16).astype(np.float32) / 32768.0


def join(clips, rng, max_seconds=MAX_GROUP_SECONDS):
    parts, total = [], 0
    for c in clips:
        if len(c) < RATE // 10:
            continue
        parts.append(c)
        gap = np.zeros(int(rng.uniform(0.05, 0.4) * RATE), dtype=np.float32)
        parts.append(gap)
        total += len(c) + len(gap)
        if total > max_seconds * RATE:
            break
    if not parts:
        return np.zeros(0, dtype=np.int16)
    x = np.concatenate(parts)
    peak = max(1e-6, float(np.abs(x).max()))
    if peak > 1.0:
        x = x / peak
    return np.clip(np.round(x * 32767), -32768, 32767).astype(np.int16)


# ---- recorded material -------------------------------------------------------------------

def speaker_of(group):
    """One person recorded under several groups counts once."""
    if group.startswith("asterisk-prompt-"):
        return group
    if group.startswith("asterisk-"):
        return "asterisk-" + group.rsplit("_", 1)[-1]
    return group.split("@")[0]


def recorded_groups(pkgs):
    """(class, group, speaker, voice, files) for every recorded stream."""
    groups = {}

    def add(cls, group, path):
        groups.setdefault((cls, group), []).append(path)

    fillets = glob.glob(f"{pkgs}/fillets-ng-data*/usr/share/games/fillets-ng/sound/*/*/*.ogg")
    for f in fillets:
        lang = f.split("/")[-2]
        code = os.path.basename(f).split("-")
        add("human", f"fillets-{lang}-{code[1] if len(code) > 2 else 'x'}", f)
    for f in glob.glob(f"{pkgs}/fillets-ng-data/usr/share/games/fillets-ng/sound/share/*.ogg"):
        add("other", "fillets-effects", f)
    for f in glob.glob(f"{pkgs}/fillets-ng-data/usr/share/games/fillets-ng/music/*.ogg"):
        add("other", "fillets-music", f)
    for f in glob.glob(f"{pkgs}/tuxpaint-stamps-default/usr/share/tuxpaint/stamps/**/*.ogg",
                       recursive=True):
        m = re.search(r"_desc_?([A-Za-z_@]*)\.ogg$", f)
        if m:
            add("human", f"tuxpaint-{m.group(1) or 'en'}", f)
        else:
            add("other", "tuxpaint-effects", f)
    for ext in ["g722", "gsm"]:
        for f in glob.glob(f"{pkgs}/asterisk-core-sounds-*/usr/share/asterisk/sounds/*/**/*.{ext}",
                           recursive=True):
            if "/silence/" not in f:
                add("human", "asterisk-" + f.split("/sounds/")[1].split("/")[0], f)
    for f in glob.glob(f"{pkgs}/asterisk-prompt-*/usr/share/asterisk/sounds/**/*.gsm",
                       recursive=True):
        if "/silence/" not in f:
            add("human", f.split("/pkgs/")[1].split("/")[0], f)
    for f in glob.glob(f"{pkgs}/asterisk-moh-opsound-g722/usr/share/asterisk/moh/*.g722"):
        add("other", "asterisk-moh", f)
    for f in glob.glob(f"{pkgs}/alsa-utils/usr/share/sounds/alsa/*.wav"):
        add("other" if "Noise" in f else "human", "alsa-noise" if "Noise" in f else "alsa-test", f)
    for f in glob.glob(f"{pkgs}/sonic-pi-samples/usr/share/sonic-pi/samples/*.flac"):
        if "choir" not in f:  # sung vowels: a voice, though no speech
            add("other", "sonic-pi-" + os.path.basename(f).split("_")[0], f)
    for f in glob.glob(f"{pkgs}/frozen-bubble-data/usr/share/games/frozen-bubble/snd/*.ogg"):
        add("other", "frozen-bubble", f)
    for f in glob.glob(f"{pkgs}/extremetuxracer-data/usr/share/games/etr/*/*.ogg"):
        add("other", "etr-" + f.split("/")[-2], f)
    for f in glob.glob(f"{pkgs}/klettres-data/usr/share/klettres/*/*/*.ogg"):
        add("human", "klettres-" + f.split("/")[-3], f)
    for f in glob.glob(f"{pkgs}/ktuberling-data/usr/share/ktuberling/sounds/*/*.ogg"):
        add("human", "ktuberling-" + f.split("/")[-2], f)
    for f in glob.glob(f"{pkgs}/ktuberling-data/usr/share/ktuberling/sounds/*.ogg"):
        add("other", "ktuberling-effects", f)
    hw = f"{pkgs}/hedgewars-data/usr/share/games/hedgewars/Data"
    for f in glob.glob(f"{hw}/Sounds/voices/*/*.ogg"):
        pack = f.split("/")[-2]
        if pack != "Robot":  # a human actor through a robot effect: neither class
            add("human", "hedgewars-" + pack, f)
    for f in glob.glob(f"{hw}/Sounds/*.ogg"):
        add("other", "hedgewars-effects", f)
    for f in glob.glob(f"{hw}/Music/*.ogg"):
        add("other", "hedgewars-music", f)
    for f in glob.glob(f"{pkgs}/gcin-voice/usr/share/gcin-voice/ogg/*/*.ogg"):
        add("human", "gcin-zh", f)
    out = []
    for (cls, group), files in sorted(groups.items()):
        out.append({"class": cls, "group": group, "speaker": speaker_of(group), "voice": group,
                    "method": "recorded", "source": files[0].split("/pkgs/")[1].split("/")[0],
                    "files": sorted(files)})
    return out


# Bytes per second of the headerless telephone formats, which join by simple concatenation.
RAW_CODED = {".g722": ("g722", 8000), ".gsm": ("gsm", 1650)}


def decode_joined(files, fmt, bytes_per_second):
    """Headerless coded files joined byte for byte and decoded by one ffmpeg run: starting a
    decoder per prompt of a second or two costs far more than decoding it."""
    data = bytearray()
    for f in files:
        with open(f, "rb") as fh:
            data += fh.read()
        if len(data) > MAX_GROUP_SECONDS * bytes_per_second:
            break
    cmd = ["ffmpeg", "-v", "quiet", "-f", fmt, "-i", "-", "-ar", str(RATE), "-ac", "1", "-f",
           "s16le", "-"]
    out = subprocess.run(cmd, input=bytes(data), capture_output=True).stdout
    return np.frombuffer(out, dtype=np.int16).astype(np.float32) / 32768.0


def build_recorded(job):
    rng = random.Random(job["group"])
    files = list(job["files"])
    rng.shuffle(files)
    ext = os.path.splitext(files[0])[1]
    if ext in RAW_CODED and all(f.endswith(ext) for f in files):
        return join([decode_joined(files, *RAW_CODED[ext])], np.random.default_rng(len(files)))
    clips = []
    for f in files:
        clips.append(decode(f))
        if sum(len(c) for c in clips) > MAX_GROUP_SECONDS * RATE:
            break
    return join(clips, np.random.default_rng(len(files)))


# ---- synthesisers ------------------------------------------------------------------------

def dialog_lines(pkgs, lang):
    lines = []
    for f in sorted(glob.glob(f"{pkgs}/fillets-ng-data/usr/share/games/fillets-ng/script/*/"
                              f"dialogs_{lang}.lua")):
        with open(f, encoding="utf-8", errors="replace") as fh:
            for m in re.finditer(r'dialogId\("[^"]*",\s*"[^"]*",\s*"((?:[^"\\]|\\.)*)"\)',
                                 fh.read()):
                text = m.group(1).replace('\\"', '"').strip()
                if 8 <= len(text) <= 200:
                    lines.append(text)
    return lines


def synth_voices():
    """(voice name, method, language, voice parameter) of every synthesiser voice."""
    voices = []
    for v in ["en", "en-us", "en+f3", "en+m3", "en+f5", "en-us+klatt", "en+whisper", "de",
              "nl", "cs", "fr", "es", "it+f2", "en-gb-x-rp+m1", "en+f1", "en-us+klatt2",
              "de+m4", "fr+f4", "es+m2", "cs+klatt3", "nl+f2", "ru", "pl+m5", "sv+f3", "pt+m6"]:
        voices.append((f"espeak-{v}", "espeak-ng", v.split("+")[0].split("-")[0], v))
    for v in ["kal", "kal16", "awb", "rms", "slt"]:
        voices.append((f"flite-{v}", "flite", "en", v))
    for v, lang in [("kal_diphone", "en"), ("ked_diphone", "en"), ("cmu_us_slt_arctic_hts", "en"),
                    ("lp_diphone", "it"), ("pc_diphone", "it"), ("upc_ca_ona_hts", "es"),
                    ("czech_dita", "cs"), ("czech_krb", "cs"), ("czech_machac", "cs")]:
        voices.append((f"festival-{v}", "festival", lang, v))
    for v in ["kevin16", "kevin"]:
        voices.append((f"freetts-{v}", "freetts", "en", v))
    return voices


def run_engine(method, voice, texts, tmp, rng):
    """espeak-ng and flite read every line in one process, the lines as separate sentences."""
    txt, out = f"{tmp}/all.txt", f"{tmp}/all.wav"
    with open(txt, "w", encoding="utf-8") as fh:
        fh.write("\n".join(texts))
    if method == "espeak-ng":
        cmd = ["espeak-ng", "-v", voice, "-s", str(rng.randint(140, 190)), "-f", txt, "-w", out]
    else:
        cmd = ["flite", "-voice", voice, "-f", txt, "-o", out]
    subprocess.run(cmd, capture_output=True, timeout=1800)
    return [out]


def run_festival(voice, texts, tmp):
    """Ten lines per festival process: loading a voice costs more than a sentence, and a line
    the voice cannot say fails only its own batch."""
    texts = texts[:FESTIVAL_SENTENCES]
    encoding = "iso-8859-2" if voice.startswith("czech") else "latin-1"
    paths = []
    for i in range(0, len(texts), 10):
        txt, out = f"{tmp}/{i}.txt", f"{tmp}/{i}.wav"
        with open(txt, "w", encoding=encoding, errors="replace") as fh:
            fh.write("\n".join(texts[i:i + 10]))
        subprocess.run(["text2wave", "-eval", f"(voice_{voice})", "-o", out, txt],
                       capture_output=True, timeout=900)
        paths.append(out)
    return paths


def run_freetts(voice, texts, tmp):
    cp = ":".join(glob.glob("/usr/share/java/*.jar"))
    txt, out = f"{tmp}/all.txt", f"{tmp}/all.wav"
    with open(txt, "w") as fh:
        fh.write("\n".join(texts))
    subprocess.run(["java", "-cp", cp, "com.sun.speech.freetts.FreeTTS", "-voice", voice,
                    "-file", txt, "-dumpAudio", out], capture_output=True, timeout=1800)
    return [out]


def build_synth(job):
    pkgs, (name, method, lang, param) = job["pkgs"], job["spec"]
    rng = random.Random(name)
    texts = dialog_lines(pkgs, lang) or dialog_lines(pkgs, "en")
    rng.shuffle(texts)
    texts = texts[:SENTENCES_PER_VOICE]
    with tempfile.TemporaryDirectory() as tmp:
        if method == "festival":
            paths = run_festival(param, texts, tmp)
        elif method == "freetts":
            paths = run_freetts(param, texts, tmp)
        else:
            paths = run_engine(method, param, texts, tmp, rng)
        clips = [decode(p) for p in paths if os.path.exists(p)]
    return join(clips, np.random.default_rng(len(texts)))


# ---- vocoders over recorded speech --------------------------------------------------------

def spectrum(x, n_fft, hop):
    """Hann-windowed frames of x, hop apart: the window, each frame's sample indices and its
    magnitudes; None when x is shorter than two frames."""
    window = np.hanning(n_fft + 1)[:-1]
    n = 1 + (len(x) - n_fft) // hop
    if n < 2:
        return None
    idx = np.arange(n_fft)[None, :] + hop * np.arange(n)[:, None]
    return window, idx, np.abs(np.fft.rfft(x[idx] * window))


def phase_by_griffin_lim(mag, window, idx, hop, length, iterations, seed):
    """A signal whose frames' magnitudes approach mag, its phase found from a random start."""
    rng = np.random.default_rng(seed)
    phase = np.exp(2j * np.pi * rng.random(mag.shape))
    norm = np.maximum(overlap_add(np.tile(window**2, (len(mag), 1)), hop, length), 1e-8)
    for _ in range(iterations):
        y = overlap_add(np.fft.irfft(mag * phase, n=len(window)) * window, hop, length) / norm
        phase = np.exp(1j * np.angle(np.fft.rfft(y[idx] * window)))
    return y.astype(np.float32)


def griffin_lim(x, iterations=32, n_fft=512, hop=128):
    framed = spectrum(x, n_fft, hop)
    if framed is None:
        return x
    window, idx, mag = framed
    return phase_by_griffin_lim(mag, window, idx, hop, len(x), iterations, seed=0)


def sptk(cmd, data):
    return subprocess.run(cmd, input=data, capture_output=True, shell=True, timeout=120).stdout


def sptk_resynthesis(x, analysis, synthesis, suffix):
    """SPTK: pitch by RAPT, the analysis pipeline's filter per frame, pulse/noise excitation
    through the synthesis filter."""
    raw = (x * 32767).astype(np.float32).tobytes()
    f0 = sptk(f"{SPTK}/pitch -a 0 -s 16 -p 80 -L 60 -H 400 -o 0", raw)
    coefficients = sptk(analysis, raw)
    with tempfile.NamedTemporaryFile(suffix=suffix) as fh:
        fh.write(coefficients)
        fh.flush()
        y = sptk(f"{SPTK}/excite -p 80 | {synthesis} {fh.name}", f0)
    y = np.frombuffer(y, dtype=np.float32) / 32767
    return np.nan_to_num(y).astype(np.float32)


def mel_cepstral(x):
    """24th-order mel-cepstrum through MLSA."""
    b = SPTK
    return sptk_resynthesis(x, f"{b}/frame -l 400 -p 80 | {b}/window -l 400 -L 512 | "
                               f"{b}/mcep -l 512 -m 24 -a 0.42 -e 1e-6",
                            f"{b}/mlsadf -m 24 -a 0.42 -p 80", ".mc")


def overlap_add(frames, hop, length):
    """Frames [n, size] laid hop apart, summed; size a multiple of hop."""
    n, size = frames.shape
    y = np.zeros(length + size)
    for k in range(size // hop):
        part = frames[:, k * hop:(k + 1) * hop].reshape(-1)
        y[k * hop:k * hop + len(part)] += part
    return y[:length]


def mel_griffin_lim(x, mels=80, n_fft=1024, hop=256, iterations=16):
    """The magnitudes a neural vocoder starts from (a mel spectrogram), spread back over the
    bins by the filters' pseudo-inverse and given a phase by Griffin-Lim."""
    framed = spectrum(x, n_fft, hop)
    if framed is None:
        return x
    window, idx, mag = framed
    bins = np.fft.rfftfreq(n_fft, 1.0 / RATE)
    edges = 700 * (10 ** (np.linspace(0, 2595 * np.log10(1 + RATE / 2 / 700), mels + 2) / 2595) - 1)
    fb = np.maximum(0, np.minimum((bins - edges[:-2, None]) / (edges[1:-1, None] - edges[:-2, None]),
                                  (edges[2:, None] - bins) / (edges[2:, None] - edges[1:-1, None])))
    mag = np.maximum(0, (mag @ fb.T) @ np.linalg.pinv(fb).T)
    return phase_by_griffin_lim(mag, window, idx, hop, len(x), iterations, seed=1)


def linear_prediction(x):
    """20th-order LPC through the all-pole filter."""
    b = SPTK
    return sptk_resynthesis(
        x, f"{b}/frame -l 400 -p 80 | {b}/window -l 400 -L 400 | {b}/lpc -l 400 -m 20",
        f"{b}/poledf -m 20 -p 80", ".lpc")


def codec2(x, mode):
    pcm8 = subprocess.run(["sox", "-q", "-t", "raw", "-r", "16000", "-e", "float", "-b", "32",
                           "-c", "1", "-", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16",
                           "-"], input=x.astype(np.float32).tobytes(), capture_output=True).stdout
    with tempfile.TemporaryDirectory() as tmp:
        with open(f"{tmp}/in.raw", "wb") as fh:
            fh.write(pcm8)
        subprocess.run(["c2enc", mode, f"{tmp}/in.raw", f"{tmp}/bits"], capture_output=True)
        subprocess.run(["c2dec", mode, f"{tmp}/bits", f"{tmp}/out.raw"], capture_output=True)
        out = open(f"{tmp}/out.raw", "rb").read()
    up = subprocess.run(["sox", "-q", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16",
                         "-c", "1", "-", "-t", "raw", "-r", "16000", "-e", "float", "-b", "32",
                         "-"], input=out, capture_output=True).stdout
    return np.frombuffer(up, dtype=np.float32)


def build_vocoded(job):
    source = np.load(job["input"]).astype(np.float32) / 32768.0
    rng = np.random.default_rng(zlib.crc32(job["group"].encode()))
    seconds = job["seconds"]
    start = int(rng.integers(0, max(1, len(source) - seconds * RATE)))
    x = source[start:start + seconds * RATE]
    method = job["method"]
    pieces = [x[i:i + 10 * RATE] for i in range(0, len(x), 10 * RATE)]
    if method == "griffin-lim":
        y = np.concatenate([griffin_lim(p) for p in pieces])
    elif method == "griffin-lim-mel":
        y = np.concatenate([mel_griffin_lim(p) for p in pieces])
    elif method == "sptk-mlsa":
        y = np.concatenate([mel_cepstral(p) for p in pieces])
    elif method == "sptk-lpc":
        y = np.concatenate([linear_prediction(p) for p in pieces])
    else:
        y = codec2(x, job["mode"])
    peak = max(1e-6, float(np.abs(y).max()))
    y = y / peak * 0.9 if peak > 1 else y
    return np.clip(np.round(y * 32767), -32768, 32767).astype(np.int16)


# ---- driver -------------------------------------------------------------------------------

def run(job):
    out = job["out"]
    if os.path.exists(out):
        return job, int(np.load(out, mmap_mode="r").shape[0])
    kind = job["kind"]
    try:
        x = {"recorded": build_recorded, "synth": build_synth, "vocoded": build_vocoded}[kind](job)
    except Exception as e:  # one broken voice must not stop the corpus
        print("prepare_data: failed", job["group"], e, file=sys.stderr, flush=True)
        return job, 0
    np.save(out + ".tmp.npy", x)
    os.replace(out + ".tmp.npy", out)
    print(f"prepare_data: {job['group']}: {len(x) / RATE / 60:.1f} min", flush=True)
    return job, len(x)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("--workers", type=int, default=3)
    args = ap.parse_args()
    pkgs = os.path.join(args.data_dir, "pkgs")
    corpus = os.path.join(args.data_dir, "corpus")
    for c in ["human", "machine", "other"]:
        os.makedirs(os.path.join(corpus, c), exist_ok=True)

    jobs = []
    for g in recorded_groups(pkgs):
        g.update(kind="recorded", out=os.path.join(corpus, g["class"], g["group"] + ".npy"))
        jobs.append(g)
    for voice in synth_voices():
        jobs.append({"kind": "synth", "class": "machine", "group": voice[0], "speaker": voice[0],
                     "voice": voice[0], "method": voice[1], "pkgs": pkgs,
                     "source": voice[0] if voice[1] == "festival" else voice[1],
                     "out": os.path.join(corpus, "machine", voice[0] + ".npy"), "spec": voice})
    results = []
    with ProcessPoolExecutor(args.workers) as pool:
        results += list(pool.map(run, jobs))
    # Vocoders resynthesise the recorded speakers: each output keeps its source speaker, so a
    # speaker left out of training takes its vocoded copies along.
    humans = [j for j, n in results if j["class"] == "human" and n > 20 * RATE]
    # One stream per speaker, a fixed sample of them: vocoding is the slow part. Speakers of
    # sources with few speakers come first, so every source has vocoded copies.
    by_speaker = {}
    for h in sorted(humans, key=lambda j: j["group"]):
        by_speaker.setdefault(h["speaker"], h)
    per_source = {}
    for h in by_speaker.values():
        per_source[h["source"]] = per_source.get(h["source"], 0) + 1
    humans = sorted(by_speaker.values(), key=lambda j: (per_source[j["source"]] > 3,
                                                         zlib.crc32(j["group"].encode())))
    humans = humans[:VOCODED_SPEAKERS]
    vjobs = []
    for h in humans:
        for method, mode, seconds in [("griffin-lim", None, 30), ("griffin-lim-mel", None, 30),
                                      ("sptk-mlsa", None, 30), ("sptk-lpc", None, 30),
                                      ("codec2", "700C", 30), ("codec2", "1300", 30),
                                      ("codec2", "3200", 30)]:
            tag = method if mode is None else f"{method}-{mode}"
            vjobs.append({"kind": "vocoded", "class": "machine", "group": f"{tag}-{h['group']}",
                          "speaker": h["speaker"], "voice": tag, "method": method, "mode": mode,
                          "source": tag, "input": h["out"], "seconds": seconds,
                          "out": os.path.join(corpus, "machine", f"{tag}-{h['group']}.npy")})
    with ProcessPoolExecutor(args.workers) as pool:
        results += list(pool.map(run, vjobs))

    manifest = []
    for j, n in results:
        if n >= 3 * RATE:
            manifest.append({k: j[k] for k in ["class", "group", "speaker", "voice", "method",
                                               "source"]}
                            | {"path": os.path.relpath(j["out"], corpus), "seconds": n / RATE})
    with open(os.path.join(corpus, "manifest.json"), "w") as fh:
        json.dump(manifest, fh, indent=1)
    for c in ["human", "machine", "other"]:
        hours = sum(m["seconds"] for m in manifest if m["class"] == c) / 3600
        print(f"prepare_data: {c}: {hours:.2f} h in "
              f"{sum(1 for m in manifest if m['class'] == c)} streams")


if __name__ == "__main__":
    main()
