#!/usr/bin/python3
"""Trains the Voice Check network on the corpus that prepare_data.py built.

  train.py DATA_DIR cache                          # windows and their mel powers, per stream
  train.py DATA_DIR final --out resources/VoiceCheck.safetensors --report FILE [--steps S]
  train.py DATA_DIR holdout FIELD=VALUE[,VALUE...] --report FILE [--steps S]

"cache" puts a stretch of every stream, whatever its class, through three recording chains
(chains.py: telephone band with G.711, GSM, G.722, Opus, MP3, reverberation, equalisers), cuts
windows of 3 s from the streams and from their chained copies, puts a quarter of the plain
ones through waveform augmentation (band limits, an 8 kHz telephone round trip, mu-law, 16-bit
capture) and stores their mel powers. Training then augments in the mel-power domain, where it
is cheap, and alike for every class: a random gain, a noise floor from real noise (so a
synthesiser's exact-zero samples never stand out), band limits, equaliser curves, and music or
effects beneath the voice. Each batch draws a class, then a speaker or voice, then a window;
the loss charges a human window extra for what it gives to "machine".

The sources that heldout.json names are never trained on: heldout.py measures on them.
"final" trains on every other stream but a calibration set of whole speakers and voices (about
one in eight per class), fits the softmax temperature on that set and then lowers the machine
logit until at most 5 % of its human windows read "AI" (and, with --speaker-cap, no one stream
more than that share), and writes the weights.
"holdout" leaves out every stream whose FIELD (speaker, voice, method, source or group) is one
of the values, with the vocoded copies of a held-out speaker, trains on the rest and reports
accuracy and the human-versus-machine equal error rate on what was left out.

A fixed number of steps and fixed seeds make a run repeatable on the same corpus.

Evaluation runs the exact waveform path of the shipped network (the C++ inference computes the
same), on windows with only a noise floor and a gain."""
import argparse
import json
import math
import os
import random
import sys
import time
import zlib
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

CLASSES = ["human", "machine", "other"]
RATE = 16000
WINDOW = 48000
EVAL_WINDOWS_PER_STREAM = 8
EVAL_SECONDS = 40


def load_manifest(data_dir):
    with open(os.path.join(data_dir, "corpus", "manifest.json")) as fh:
        return json.load(fh)


def dbfs(x):
    return 10 * np.log10(np.mean(np.square(x, dtype=np.float64)) + 1e-18)


def cut(audio, rng, min_dbfs=-50.0):
    """A window of 3 s that is not silent (the classifier never sees silent ones)."""
    for _ in range(8):
        start = int(rng.integers(0, max(1, len(audio) - WINDOW)))
        x = np.asarray(audio[start:start + WINDOW], dtype=np.float32) / 32768.0
        if len(x) < WINDOW:
            x = np.pad(x, (0, WINDOW - len(x)))
        if dbfs(x) > min_dbfs:
            break
    return x


# ---- waveform augmentation (numpy) --------------------------------------------------------

def band_limit(x, rng):
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1.0 / RATE)
    mask = np.ones_like(freqs)
    if rng.random() < 0.7:
        cut_hz = rng.uniform(3000, 7800)
        mask /= 1 + np.exp(-(cut_hz - freqs) / (cut_hz * 0.03))
    if rng.random() < 0.5:
        cut_hz = rng.uniform(60, 400)
        mask /= 1 + np.exp(-(freqs - cut_hz) / (cut_hz * 0.1))
    return np.fft.irfft(spectrum * mask, n=len(x)).astype(np.float32)


def telephone(x, rng):
    y = band_limit(x, np.random.default_rng(int(rng.integers(1 << 30))))
    down = y[::2] if rng.random() < 0.5 else band_limit(x, rng)[::2]
    if rng.random() < 0.5:
        mu = 255.0
        peak = max(1e-6, float(np.abs(down).max()))
        v = down / peak
        q = np.sign(v) * np.log1p(mu * np.abs(v)) / np.log1p(mu)
        q = np.round(q * 127) / 127
        down = np.sign(q) * ((1 + mu) ** np.abs(q) - 1) / mu * peak
    return np.interp(np.arange(len(x)) / 2.0, np.arange(len(down)), down).astype(np.float32)


def waveform_augment(x, rng):
    choice = rng.random()
    if choice < 0.4:
        x = band_limit(x, rng)
    elif choice < 0.75:
        x = telephone(x, rng)
    else:
        x = np.round(x / max(1e-6, np.abs(x).max()) * 0.5 * 32767) / 32767
    return x.astype(np.float32)


def noise(kind, rng):
    n = rng.standard_normal(WINDOW)
    if kind == "pink":
        spectrum = np.fft.rfft(n)
        spectrum[1:] /= np.sqrt(np.arange(1, len(spectrum)))
        n = np.fft.irfft(spectrum, n=WINDOW)
    elif kind == "hum":
        t = np.arange(WINDOW) / RATE
        n = 0.2 * n + np.sin(2 * np.pi * rng.choice([50, 60]) * t) * 3
    return (n / np.sqrt(np.mean(n * n))).astype(np.float32)


# ---- mel power, as the network's front end ------------------------------------------------

_FRONT = {}


def mel_power(x):
    import voicenet
    if not _FRONT:
        _FRONT["window"] = voicenet.hann(voicenet.FRAME)
        _FRONT["mel"] = voicenet.mel_matrix().T.copy()
    frames = np.lib.stride_tricks.sliding_window_view(x, voicenet.FRAME)[::voicenet.HOP]
    spectrum = np.fft.rfft(frames * _FRONT["window"], n=voicenet.FFT)
    power = (spectrum.real**2 + spectrum.imag**2).astype(np.float32)
    return power @ _FRONT["mel"]


def windows_for(entry):
    """Windows cut from one stream: more from longer streams, many more from the few streams
    of music and effects, so that each class offers a wide choice."""
    count = 6 * math.sqrt(entry["seconds"]) * (8 if entry["class"] == "other" else 1)
    return max(4, int(round(count)))


def cache_path(data_dir, entry):
    return os.path.join(data_dir, "cache", entry["path"].replace(".npy", ".npz"))


CHAIN_BATCHES = 24
CHAINS_PER_STREAM = 3
CHAIN_SECONDS = 30
CHAINED_SHARE = 0.6


def chained_path(data_dir, entry):
    return os.path.join(data_dir, "chained", entry["path"].replace(".npy", ".npz"))


def chain_batch(args):
    """One chain over pieces of many streams: (stream index, piece) in, chained pieces out."""
    import chains
    data_dir, batch, manifest, members = args
    rng = np.random.default_rng(1000 + batch)
    names = chains.random_chain(rng)
    pieces = []
    for i in members:
        audio = np.load(os.path.join(data_dir, "corpus", manifest[i]["path"]), mmap_mode="r")
        piece_rng = np.random.default_rng(zlib.crc32(f"{manifest[i]['group']}/{batch}".encode()))
        length = min(len(audio), CHAIN_SECONDS * RATE)
        start = int(piece_rng.integers(0, len(audio) - length + 1))
        pieces.append(np.asarray(audio[start:start + length], dtype=np.float32) / 32768.0)
    return batch, "+".join(names), chains.apply_joined(names, pieces, rng)


def build_chained(data_dir, manifest, workers):
    """Every stream through CHAINS_PER_STREAM of CHAIN_BATCHES chains, whatever its class."""
    todo = [i for i, e in enumerate(manifest) if not os.path.exists(chained_path(data_dir, e))]
    if not todo:
        return
    rng = np.random.default_rng(11)
    members = [[] for _ in range(CHAIN_BATCHES)]
    for i in todo:
        for b in rng.choice(CHAIN_BATCHES, CHAINS_PER_STREAM, replace=False):
            members[b].append(i)
    outputs = {i: {} for i in todo}
    with ProcessPoolExecutor(workers) as pool:
        jobs = [(data_dir, b, manifest, members[b]) for b in range(CHAIN_BATCHES) if members[b]]
        for batch, name, pieces in pool.map(chain_batch, jobs):
            print(f"cache: chain {batch} ({name}) over {len(pieces)} streams", flush=True)
            for i, y in zip(members[batch], pieces):
                outputs[i][f"{batch}:{name}"] = np.clip(np.round(y * 32767), -32768,
                                                        32767).astype(np.int16)
    for i, chained in outputs.items():
        out = chained_path(data_dir, manifest[i])
        os.makedirs(os.path.dirname(out), exist_ok=True)
        np.savez(out + ".tmp.npz", **chained)
        os.replace(out + ".tmp.npz", out)


def cache_job(args):
    data_dir, entry = args
    out = cache_path(data_dir, entry)
    if os.path.exists(out):
        return
    audio = np.load(os.path.join(data_dir, "corpus", entry["path"]), mmap_mode="r")
    with np.load(chained_path(data_dir, entry)) as c:
        chained = [c[k] for k in sorted(c.files)]
    rng = np.random.default_rng(zlib.crc32(entry["group"].encode()))
    powers, levels = [], []
    for _ in range(windows_for(entry)):
        if chained and rng.random() < CHAINED_SHARE:
            x = cut(chained[int(rng.integers(len(chained)))], rng)
        else:
            x = cut(audio, rng)
            if rng.random() < 0.25:
                x = waveform_augment(x, rng)
        powers.append(mel_power(x))
        levels.append(dbfs(x))
    os.makedirs(os.path.dirname(out), exist_ok=True)
    np.savez(out + ".tmp.npz", power=np.stack(powers), level=np.array(levels, dtype=np.float32))
    os.replace(out + ".tmp.npz", out)


def build_cache(data_dir, workers):
    manifest = load_manifest(data_dir)
    build_chained(data_dir, manifest, workers)
    with ProcessPoolExecutor(workers) as pool:
        list(pool.map(cache_job, [(data_dir, e) for e in manifest], chunksize=2))
    rng = np.random.default_rng(5)
    noises = np.stack([mel_power(noise(k, rng)) for k in ["white", "pink", "hum"] * 40])
    np.save(os.path.join(data_dir, "cache", "noise.npy"), noises)
    print(f"cache: {len(manifest)} streams", flush=True)


def load_cache(data_dir, manifest):
    powers, levels, streams = [], [], []
    for i, e in enumerate(manifest):
        with np.load(cache_path(data_dir, e)) as c:
            powers.append(c["power"])
            levels.append(c["level"])
            streams.append(np.full(len(c["level"]), i, dtype=np.int32))
    return {"power": np.concatenate(powers), "level": np.concatenate(levels),
            "stream": np.concatenate(streams),
            "noise": np.load(os.path.join(data_dir, "cache", "noise.npy")),
            "label": np.array([CLASSES.index(manifest[i]["class"])
                               for i in np.concatenate(streams)])}


# ---- training in the mel-power domain (torch) ---------------------------------------------

def feature_augment(torch, power, level, beds, noises, band_centres, rng, narrow=None):
    """Gain, noise floor, band limits and beds on a batch of mel powers [B, T, M]; the windows
    marked narrow are cut to the telephone band besides."""
    b = power.shape[0]
    target = torch.from_numpy(rng.uniform(-42, -14, b).astype(np.float32))
    power = power * (10 ** ((target - level) / 10))[:, None, None]
    floor_db = np.where(rng.random(b) < 0.8, rng.uniform(-95, -55, b), rng.uniform(-55, -35, b))
    floor = noises[rng.integers(0, len(noises), b)]
    power = power + floor * torch.from_numpy((10 ** (floor_db / 10)).astype(np.float32))[:, None, None]
    with_bed = rng.random(b) < 0.3
    if with_bed.any() and len(beds[0]):
        pick = rng.integers(0, len(beds[0]), int(with_bed.sum()))
        bed_power, bed_level = beds[0][pick], beds[1][pick]
        bed_db = target[with_bed] - torch.from_numpy(rng.uniform(10, 25, len(pick)).astype(np.float32))
        bed_power = bed_power * (10 ** ((bed_db - bed_level) / 10))[:, None, None]
        power[with_bed] = power[with_bed] + bed_power
    limited = rng.random(b) < 0.3
    if narrow is not None:
        limited |= narrow
    for i in np.nonzero(limited)[0]:
        telephone_band = narrow is not None and narrow[i]
        cut_hz = rng.uniform(3200, 3800) if telephone_band else rng.uniform(3000, 7800)
        mask = 1 / (1 + torch.exp(-(cut_hz - band_centres) / (cut_hz * 0.03)))
        power[i] = power[i] * mask
    return power


def equalise(torch, power, rng):
    """A smooth random tilt and bump over the mel bands, up to about 8 dB either way: the
    microphones, loudspeakers and rooms a voice passes through."""
    b, _, mels = power.shape
    position = np.linspace(-1, 1, mels)[None, :]
    tilt = rng.uniform(-6, 6, (b, 1)) * position
    centre, width = rng.uniform(-1, 1, (b, 1)), rng.uniform(0.1, 0.5, (b, 1))
    bump = rng.uniform(-6, 6, (b, 1)) * np.exp(-0.5 * ((position - centre) / width) ** 2)
    gain = np.where(rng.random((b, 1)) < 0.5, 10 ** ((tilt + bump) / 10), 1.0)
    return power * torch.from_numpy(gain.astype(np.float32))[:, None, :]


def costly_loss(torch, logits, target, human_cost, smoothing=0.05):
    """Cross-entropy, and for human windows human_cost times -log(1 - p(machine)) on top:
    calling a person a machine is the costlier mistake."""
    ce = torch.nn.functional.cross_entropy(logits, target, label_smoothing=smoothing)
    p_machine = torch.softmax(logits, dim=1)[:, 1]
    human = (target == 0).float()
    penalty = -(torch.log1p(-p_machine.clamp(max=1 - 1e-6)) * human).sum() / len(target)
    return ce + human_cost * penalty


def train(torch, cache, allowed, steps, seed, log, manifest, human_cost, noise_share=0.0,
          narrow_humans=0.0):
    import voicenet
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    power = torch.from_numpy(cache["power"])
    level = torch.from_numpy(cache["level"])
    labels = cache["label"]
    by_class = [np.nonzero(allowed & (labels == c))[0] for c in range(3)]
    # Each class draws a speaker first (a machine first a method, then a voice or speaker),
    # then one of its windows: many speakers of a few minutes teach more than a few speakers
    # of hours, and no synthesis method crowds out the others.
    def key(e):
        if e["class"] == "machine":
            return (e["method"], e["voice"] + "/" + e["speaker"])
        return (e["speaker"], "")
    keys = [key(e) for e in manifest]
    draws = []
    for c in range(3):
        tree = {}
        for i in by_class[c]:
            first, second = keys[cache["stream"][i]]
            tree.setdefault(first, {}).setdefault(second, []).append(i)
        draws.append([[np.array(v) for _, v in sorted(t.items())] for _, t in sorted(tree.items())])

    def draw(c):
        branch = draws[c][rng.integers(len(draws[c]))]
        return rng.choice(branch[rng.integers(len(branch))])
    beds = (power[by_class[2]], level[by_class[2]])
    noises = torch.from_numpy(cache["noise"])
    centres = torch.from_numpy(np.argmax(voicenet.mel_matrix(), axis=1).astype(np.float32)
                               * RATE / voicenet.FFT)
    net = voicenet.VoiceNet()
    opt = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=1e-3)
    start = time.time()
    for step in range(1, steps + 1):
        for g in opt.param_groups:
            g["lr"] = 3e-3 * 0.5 * (1 + math.cos(math.pi * step / steps))
        cls = rng.integers(0, 3, 64)
        idx = np.array([draw(c) for c in cls])
        x, x_level = power[idx].clone(), level[idx].clone()
        # Steady noise alone is "other" too: without it a hiss or a hum at speech level has
        # nothing to be but a voice. The noise powers are of unit level (0 dBFS).
        steady = np.nonzero((cls == 2) & (rng.random(64) < noise_share))[0] if noise_share else []
        if len(steady):
            x[steady] = noises[rng.integers(0, len(noises), len(steady))]
            x_level[steady] = 0.0
        # codec2 is narrowband by nature, so without this more machine windows than human
        # ones lack the band above 4 kHz and a telephone voice leans towards "machine".
        narrow = (cls == 0) & (rng.random(64) < narrow_humans) if narrow_humans else None
        x = feature_augment(torch, x, x_level, beds, noises, centres, rng, narrow)
        x = equalise(torch, x, rng)
        net.train()
        loss = costly_loss(torch, net.logits_from_power(x), torch.from_numpy(cls), human_cost)
        opt.zero_grad()
        loss.backward()
        opt.step()
        if step % 100 == 0:
            log(f"train: step {step} {time.time() - start:.0f} s loss {loss.item():.3f}")
    log(f"train: {step} steps")
    return net.eval()


def eval_audio(data_dir, entries, seed, seconds=EVAL_SECONDS):
    """A stretch of each stream as packaged and the same stretch over a telephone line (GSM):
    {condition: [audio per entry]}."""
    import chains
    rng = np.random.default_rng(seed)
    plain = []
    for e in entries:
        audio = np.load(os.path.join(data_dir, "corpus", e["path"]), mmap_mode="r")
        length = min(len(audio), seconds * RATE)
        start = int(rng.integers(0, len(audio) - length + 1))
        plain.append(np.asarray(audio[start:start + length], dtype=np.float32) / 32768.0)
    return {"packaged": plain, "telephone": chains.apply_joined(["gsm"], plain, rng)}


def eval_set(data_dir, entries, seed, per_stream=EVAL_WINDOWS_PER_STREAM):
    """Exact waveforms of the given streams, as packaged and over a telephone line, with a
    noise floor and a gain: windows, labels, groups and conditions."""
    rng = np.random.default_rng(seed)
    xs, ys, groups, conditions = [], [], [], []
    for condition, audios in eval_audio(data_dir, entries, seed).items():
        for e, audio in zip(entries, audios):
            for _ in range(per_stream):
                x = cut(np.clip(audio * 32768, -32768, 32767), rng)
                x = x * 10 ** ((rng.uniform(-40, -16) - dbfs(x)) / 20)
                x = x + noise(rng.choice(["white", "pink"]), rng) * 10 ** (rng.uniform(-90, -55) / 20)
                xs.append(np.clip(x, -1, 1).astype(np.float32))
                ys.append(CLASSES.index(e["class"]))
                groups.append(e["group"])
                conditions.append(condition)
    return np.stack(xs), np.array(ys), groups, conditions


def logits_of(torch, net, x):
    with torch.no_grad():
        return torch.cat([net.logits(torch.from_numpy(x[i:i + 32])) for i in range(0, len(x), 32)])


def equal_error_rate(human, machine):
    """Scores: higher means more human; the error rate where misses equal false alarms."""
    if len(human) == 0 or len(machine) == 0:
        return None
    best = (2.0, None)
    for t in np.unique(np.concatenate([human, machine])):
        miss, false_alarm = np.mean(human < t), np.mean(machine >= t)
        if abs(miss - false_alarm) < best[0]:
            best = (abs(miss - false_alarm), (miss + false_alarm) / 2)
    return float(best[1])


def metrics(torch, logits, labels, groups):
    p = torch.softmax(logits, dim=1).numpy()
    pred = p.argmax(axis=1)
    out = {"windows": int(len(labels)), "accuracy": float(np.mean(pred == labels)),
           "per_class": {}, "per_group": {}}
    for c in range(3):
        m = labels == c
        if m.any():
            out["per_class"][CLASSES[c]] = round(float(np.mean(pred[m] == c)), 3)
    for g in sorted(set(groups)):
        m = np.array([x == g for x in groups])
        out["per_group"][g] = {"accuracy": round(float(np.mean(pred[m] == labels[m])), 3),
                               "mean_p": [round(float(v), 3) for v in p[m].mean(axis=0)]}
    said = verdicts(p)
    out["human_called_ai"] = float(np.mean(said[labels == 0] == "ai")) if (labels == 0).any() else None
    out["machine_called_ai"] = float(np.mean(said[labels == 1] == "ai")) if (labels == 1).any() else None
    score = np.log(p[:, 0] + 1e-9) - np.log(p[:, 1] + 1e-9)
    out["eer_human_vs_machine"] = equal_error_rate(score[labels == 0], score[labels == 1])
    out["confident_wrong"] = float(np.mean((p.max(axis=1) > 0.8) & (pred != labels)))
    return out


# The verdict rule of the application (VoiceCheckFeed): a lean of the human score over the
# machine score beyond this decides, and a voice is present when "other" is below 1 - 0.3.
DECISION_LEAN = 0.32
VOICE_PRESENCE = 0.3
HUMAN_AS_MACHINE_TARGET = 0.05


def verdicts(p):
    """Per window: "human", "ai", "unsure" or "none" (no voice), as the application decides
    them for a reading that stays."""
    lean = p[:, 0] - p[:, 1]
    out = np.where(lean > DECISION_LEAN, "human", np.where(lean < -DECISION_LEAN, "ai", "unsure"))
    return np.where((1 - p[:, 2] > VOICE_PRESENCE) | (out != "unsure"), out, "none")


def fit_machine_shift(torch, logits, labels, groups, speaker_cap=1.0):
    """How far to lower the machine logit so that at most HUMAN_AS_MACHINE_TARGET of the
    calibration humans read "AI" and no one stream of a speaker more than speaker_cap:
    uncertainty turns into "unsure" rather than an accusation. A pooled share alone hides
    the one speaker the network keeps calling a machine, and that person is who feels it."""
    is_human = labels == 0
    human = logits[torch.from_numpy(is_human)]
    speaker = np.array(groups)[is_human]
    for shift in np.arange(0.0, 2.01, 0.05):
        p = torch.softmax(human - torch.tensor([0.0, float(shift), 0.0]), dim=1).numpy()
        called = verdicts(p) == "ai"
        worst = max(np.mean(called[speaker == g]) for g in set(speaker))
        if np.mean(called) <= HUMAN_AS_MACHINE_TARGET and worst <= speaker_cap:
            return float(shift)
    return 2.0


def fit_temperature(torch, logits, labels):
    best, best_t = None, 1.0
    for t in np.exp(np.linspace(np.log(0.5), np.log(8.0), 60)):
        nll = torch.nn.functional.cross_entropy(logits / t, torch.from_numpy(labels)).item()
        if best is None or nll < best:
            best, best_t = nll, float(t)
    return best_t


def reference_set(manifest, classes, seed):
    """About one speaker or voice in eight of each class, whole, with every stream of theirs."""
    rng = random.Random(seed)
    held = set()
    for c in classes:
        names = sorted({e["speaker"] for e in manifest if e["class"] == c})
        rng.shuffle(names)
        chosen = set(names[:max(1, len(names) // 8)])
        held |= {i for i, e in enumerate(manifest) if e["speaker"] in chosen}
    return held


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("mode", choices=["cache", "final", "holdout"])
    ap.add_argument("hold_out", nargs="?")
    ap.add_argument("--out")
    ap.add_argument("--report")
    ap.add_argument("--steps", type=int, default=20000)
    ap.add_argument("--human-cost", type=float, default=1.5)
    # Methods whose streams training skips: codec2 is a narrowband codec as much as a vocoder,
    # and with no native telephone recordings among the trained humans it taught "narrowband
    # means machine".
    ap.add_argument("--unused-methods", default="")
    # Share of "other" windows replaced by steady noise, and share of human windows cut to the
    # telephone band on top of the augmentation every class gets.
    ap.add_argument("--noise-share", type=float, default=0.0)
    ap.add_argument("--narrow-humans", type=float, default=0.0)
    # Calibration: the largest share of one calibration stream's human windows that may read "AI".
    ap.add_argument("--speaker-cap", type=float, default=1.0)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    if args.mode == "cache":
        build_cache(args.data_dir, args.threads)
        return

    import torch
    import voicenet
    torch.set_num_threads(args.threads)
    manifest = load_manifest(args.data_dir)
    cache = load_cache(args.data_dir, manifest)

    def log(line):
        print(line, flush=True)

    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldout.json")) as fh:
        evaluation = json.load(fh)
    # Sources kept for heldout.py: never trained on, never calibrated on.
    kept = {i for i, e in enumerate(manifest)
            if any(e[field] in values for field, values in evaluation.items() if field != "about")}
    kept_speakers = {manifest[i]["speaker"] for i in kept if manifest[i]["class"] == "human"}
    kept |= {i for i, e in enumerate(manifest) if e["speaker"] in kept_speakers}
    if args.mode == "holdout":
        field, values = args.hold_out.split("=", 1)
        values = set(values.split(","))
        held = {i for i, e in enumerate(manifest) if e[field] in values}
        if field != "speaker":
            # Human speakers to tell the held-out machine voices from, unseen in training too.
            held |= reference_set(manifest, ["human"], args.seed)
        # A held-out speaker takes its vocoded copies along.
        speakers = {manifest[i]["speaker"] for i in held if manifest[i]["class"] == "human"}
        held |= {i for i, e in enumerate(manifest) if e["speaker"] in speakers}
    else:
        rest = [e if i not in kept else dict(e, speaker=None, **{"class": None})
                for i, e in enumerate(manifest)]
        held = reference_set(rest, CLASSES, args.seed)
    held -= kept
    unused = {i for i, e in enumerate(manifest) if e["method"] in args.unused_methods.split(",")}
    allowed = ~np.isin(cache["stream"], sorted(held | kept | unused))
    log(f"train: {len(manifest) - len(held) - len(kept)} streams, {len(held)} held out, "
        f"{len(kept)} kept for evaluation, {int(allowed.sum())} cached windows")
    net = train(torch, cache, allowed, args.steps, args.seed, log, manifest, args.human_cost,
                args.noise_share, args.narrow_humans)

    test_entries = [manifest[i] for i in sorted(held)]
    x, y, groups, _ = eval_set(args.data_dir, test_entries, args.seed + 7)
    logits = logits_of(torch, net, x)
    report = {"mode": args.mode, "hold_out": args.hold_out, "steps": args.steps,
              "seed": args.seed, "human_cost": args.human_cost,
              "noise_share": args.noise_share, "narrow_humans": args.narrow_humans,
              "speaker_cap": args.speaker_cap,
              "train_streams": len(manifest) - len(held) - len(kept), "test_streams": len(held)}
    if args.mode == "holdout":
        report.update(metrics(torch, logits, y, groups))
    else:
        t = fit_temperature(torch, logits, y)
        shift = fit_machine_shift(torch, logits / t, y, groups, args.speaker_cap)
        calibrated = logits / t - torch.tensor([0.0, shift, 0.0])
        report["temperature"] = t
        report["machine_shift"] = shift
        report["calibration_groups"] = sorted({e["group"] for e in test_entries})
        report["before_calibration"] = metrics(torch, logits, y, groups)
        report["after_calibration"] = metrics(torch, calibrated, y, groups)
        voicenet.save_safetensors(
            args.out, voicenet.export_tensors(net, temperature=t, machine_shift=shift), {
                "format": "voicecheck-1", "classes": "human,machine,other",
                "input": "48000 samples at 16 kHz, unscaled", "temperature": f"{t:.4f}",
                "machine_shift": f"{shift:.2f}"})
        log(f"train: wrote {args.out} (temperature {t:.3f}, machine shift {shift:.2f})")
    if args.report:
        with open(args.report, "w") as fh:
            json.dump(report, fh, indent=1)
    summary = report.get("after_calibration", report)
    log(f"train: accuracy {summary['accuracy']:.3f} per class {summary['per_class']} "
        f"EER {summary['eer_human_vs_machine']}")


if __name__ == "__main__":
    main()
