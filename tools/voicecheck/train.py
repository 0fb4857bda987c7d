#!/usr/bin/python3
"""Trains the Voice Check network on the corpus that prepare_data.py built.

  train.py DATA_DIR cache                          # windows and their mel powers, per stream
  train.py DATA_DIR final --out resources/VoiceCheck.safetensors --report FILE [--minutes M]
  train.py DATA_DIR holdout FIELD=VALUE[,VALUE...] --report FILE [--minutes M]

"cache" cuts windows of 3 s from every stream (by class alike), puts a quarter of them through
waveform augmentation (band limits, an 8 kHz telephone round trip, mu-law, 16-bit capture) and
stores their mel powers. Training then augments in the mel-power domain, where it is cheap, and
alike for every class: a random gain, a noise floor from real noise (so a synthesiser's
exact-zero samples never stand out), band limits, and music or effects beneath the voice.

"final" trains on every stream but a calibration set of whole speakers and voices (about one in
eight per class), fits the softmax temperature on that set and writes the weights.
"holdout" leaves out every stream whose FIELD (speaker, voice, method or group) is one of the
values, with the vocoded copies of a held-out speaker, trains on the rest and reports accuracy
and the human-versus-machine equal error rate on what was left out.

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


def cache_job(args):
    data_dir, entry = args
    out = cache_path(data_dir, entry)
    if os.path.exists(out):
        return
    audio = np.load(os.path.join(data_dir, "corpus", entry["path"]), mmap_mode="r")
    rng = np.random.default_rng(zlib.crc32(entry["group"].encode()))
    powers, levels = [], []
    for _ in range(windows_for(entry)):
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

def feature_augment(torch, power, level, beds, noises, band_centres, rng):
    """Gain, noise floor, band limits and beds on a batch of mel powers [B, T, M]."""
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
    for i in np.nonzero(limited)[0]:
        cut_hz = rng.uniform(3000, 7800)
        mask = 1 / (1 + torch.exp(-(cut_hz - band_centres) / (cut_hz * 0.03)))
        power[i] = power[i] * mask
    return power


def train(torch, cache, allowed, minutes, seed, log):
    import voicenet
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    power = torch.from_numpy(cache["power"])
    level = torch.from_numpy(cache["level"])
    labels = cache["label"]
    by_class = [np.nonzero(allowed & (labels == c))[0] for c in range(3)]
    beds = (power[by_class[2]], level[by_class[2]])
    noises = torch.from_numpy(cache["noise"])
    centres = torch.from_numpy(np.argmax(voicenet.mel_matrix(), axis=1).astype(np.float32)
                               * RATE / voicenet.FFT)
    net = voicenet.VoiceNet()
    opt = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=1e-3)
    loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=0.05)
    start, budget, step = time.time(), minutes * 60, 0
    while time.time() - start < budget:
        frac = (time.time() - start) / budget
        for g in opt.param_groups:
            g["lr"] = 3e-3 * 0.5 * (1 + math.cos(math.pi * min(frac, 1.0)))
        cls = rng.integers(0, 3, 64)
        idx = np.array([rng.choice(by_class[c]) for c in cls])
        x = feature_augment(torch, power[idx].clone(), level[idx], beds, noises, centres, rng)
        net.train()
        loss = loss_fn(net.logits_from_power(x), torch.from_numpy(cls))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 100 == 0:
            log(f"train: step {step} {time.time() - start:.0f} s loss {loss.item():.3f}")
    log(f"train: {step} steps")
    return net.eval()


def eval_set(data_dir, entries, seed):
    """Exact waveforms of the given streams with a noise floor and a gain."""
    rng = np.random.default_rng(seed)
    xs, ys, groups = [], [], []
    for e in entries:
        audio = np.load(os.path.join(data_dir, "corpus", e["path"]), mmap_mode="r")
        for _ in range(EVAL_WINDOWS_PER_STREAM):
            x = cut(audio, rng)
            x = x * 10 ** ((rng.uniform(-40, -16) - dbfs(x)) / 20)
            x = x + noise(rng.choice(["white", "pink"]), rng) * 10 ** (rng.uniform(-90, -55) / 20)
            xs.append(np.clip(x, -1, 1).astype(np.float32))
            ys.append(CLASSES.index(e["class"]))
            groups.append(e["group"])
    return np.stack(xs), np.array(ys), groups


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
    score = np.log(p[:, 0] + 1e-9) - np.log(p[:, 1] + 1e-9)
    out["eer_human_vs_machine"] = equal_error_rate(score[labels == 0], score[labels == 1])
    out["confident_wrong"] = float(np.mean((p.max(axis=1) > 0.8) & (pred != labels)))
    return out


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
    ap.add_argument("--minutes", type=float, default=20)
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
        held = reference_set(manifest, CLASSES, args.seed)
    allowed = ~np.isin(cache["stream"], sorted(held))
    log(f"train: {len(manifest) - len(held)} streams, {len(held)} held out, "
        f"{int(allowed.sum())} cached windows")
    net = train(torch, cache, allowed, args.minutes, args.seed, log)

    test_entries = [manifest[i] for i in sorted(held)]
    x, y, groups = eval_set(args.data_dir, test_entries, args.seed + 7)
    logits = logits_of(torch, net, x)
    report = {"mode": args.mode, "hold_out": args.hold_out, "minutes": args.minutes,
              "train_streams": len(manifest) - len(held), "test_streams": len(held)}
    if args.mode == "holdout":
        report.update(metrics(torch, logits, y, groups))
    else:
        t = fit_temperature(torch, logits, y)
        report["temperature"] = t
        report["calibration_groups"] = sorted({e["group"] for e in test_entries})
        report["before_temperature"] = metrics(torch, logits, y, groups)
        report["after_temperature"] = metrics(torch, logits / t, y, groups)
        voicenet.save_safetensors(args.out, voicenet.export_tensors(net, temperature=t), {
            "format": "voicecheck-1", "classes": "human,machine,other",
            "input": "48000 samples at 16 kHz, unscaled", "temperature": f"{t:.4f}"})
        log(f"train: wrote {args.out} (temperature {t:.3f})")
    if args.report:
        with open(args.report, "w") as fh:
            json.dump(report, fh, indent=1)
    summary = report.get("after_temperature", report)
    log(f"train: accuracy {summary['accuracy']:.3f} per class {summary['per_class']} "
        f"EER {summary['eer_human_vs_machine']}")


if __name__ == "__main__":
    main()
