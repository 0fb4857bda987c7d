#!/usr/bin/python3
"""Trains the reshaping stage's parameters (the array file "t") on synthetic speech.

The stage is run exactly as the engine computes it (stage_model.py) on speech that went through
a room (random gain, reverberation, a noise floor); what it returns is judged twice: directly
(after a band limit and coding noise) and after a meeting app's path, the real Opus codec at
48 kHz with its gradient passed straight through (meeting.py), and, when asked, after one of an
attacker's cheap counter-measures drawn at random each step (countermeasure_path.py). The objective lowers how often PocketSphinx's phone
models (and, when given, a CTC phone recogniser of our own) still hear the phone they hear in
the clean speech, and moves the features every
recogniser starts from (mean-normalised MFCCs with deltas, mean-normalised log-mel energies),
while keeping STOI's band envelopes above a floor, loudness as it was and peaks within a
margin of the input's own (the stage cannot see the absolute level, so a change that adds no
full-scale samples at -1 dBFS input peaks must add little to peaks at any level). The mildest and the strongest protection level are both trained.

  train.py --corpus DIR --out t.safetensors [--steps N] [--seed S] ...
Reproducible from its seed on the same corpus (corpus.py train DIR)."""
import argparse
import os

# One thread each: more only contend on a shared machine, and results stay reproducible.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import glob  # noqa: E402
import math  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402
from scipy.signal import fftconvolve  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import countermeasure_path  # noqa: E402
import meeting  # noqa: E402
import objectives  # noqa: E402
import phone_judge  # noqa: E402
import stage_model  # noqa: E402

RATE = 16000


def mel_bands(bands=64, bins=201):
    """The stage's 64 triangular mel bands over its 201 bins, each averaging what it covers."""
    def to_mel(hz):
        return 2595.0 * math.log10(1.0 + hz / 700.0)

    top = to_mel(8000.0)
    edges = [700.0 * (10 ** (top * i / (bands + 1) / 2595.0) - 1.0) / 40.0 for i in range(bands + 2)]
    m = np.zeros((bands, bins), dtype=np.float64)
    for band in range(bands):
        centre = edges[band + 1]
        left = max(centre - edges[band], 1.0)
        right = max(edges[band + 2] - centre, 1.0)
        b = np.arange(bins)
        w = np.where(b < centre, 1.0 - (centre - b) / left, 1.0 - (b - centre) / right)
        w = np.maximum(w, 0.0)
        m[band] = w / w.sum()
    return m.astype(np.float32)


class Room:
    """What happens before the microphone and after the stage, drawn at random per utterance."""

    def __init__(self, rng, peaks_db, loud_share):
        self.rng = rng
        self.peaks_db = peaks_db
        self.loud_share = loud_share

    def before(self, audio):
        out = []
        for x in audio:
            if self.rng.random() < 0.5:
                rt60 = self.rng.uniform(0.1, 0.5)
                n = int(rt60 * RATE)
                t = np.arange(n) / RATE
                rir = self.rng.standard_normal(n) * np.exp(-6.9 * t / rt60) * 0.3
                rir[0] = 1.0
                x = fftconvolve(x, rir)[: len(x)]
            peak = np.abs(x).max() + 1e-9
            top = self.peaks_db[1] if self.rng.random() < self.loud_share else self.rng.uniform(*self.peaks_db)
            x = x / peak * 10 ** (top / 20)
            x = x + self.rng.standard_normal(len(x)) * 10 ** (self.rng.uniform(-75, -55) / 20)
            out.append(x)
        return torch.from_numpy(np.stack(out)).float()

    def after(self, clean, changed):
        """The same band limit and coding noise on both, so only the stage's change counts."""
        if self.rng.random() < 0.5:
            return clean, changed
        cutoff = self.rng.uniform(6500, 7900) / RATE
        taps = np.sinc(2 * cutoff * (np.arange(63) - 31)) * np.hamming(63)
        taps = torch.from_numpy(taps / taps.sum()).float()[None, None]

        def low(v):
            return torch.nn.functional.conv1d(v[:, None], taps, padding=31)[:, 0]

        noise = torch.randn_like(changed) * changed.detach().pow(2).mean(1, keepdim=True).sqrt() \
            * 10 ** (-self.rng.uniform(20, 35) / 20)
        return low(clean) + noise, low(changed) + noise


def load_corpus(directory):
    clips = []
    for path in sorted(glob.glob(os.path.join(directory, "*.wav"))):
        samples, rate = stage_model.read_wav(path)
        if rate != RATE:
            raise SystemExit(f"{path}: want 16 kHz")
        clips.append(samples.astype(np.float32))
    return clips


def batch(clips, rng, size, seconds):
    length = int(seconds * RATE)
    out = []
    for _ in range(size):
        clip = clips[rng.integers(len(clips))]
        lead = np.zeros(int(rng.uniform(0.2, 0.6) * RATE), dtype=np.float32)
        x = np.concatenate([lead, clip])
        if len(x) > length:
            start = rng.integers(0, len(x) - length + 1) if rng.random() < 0.3 else 0
            x = x[start:start + length]
        out.append(np.pad(x, (0, length - len(x))))
    return out


def speech_frames(power):
    """Frames of the recogniser grid within 30 dB of the utterance's loudest."""
    level = 10 * torch.log10(power.sum(-1) + 1e-10)
    return (level > level.max(1, keepdim=True).values - 30).float()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--corpus", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--steps", type=int, default=1500)
    p.add_argument("--seed", type=int, default=10)
    p.add_argument("--hidden", type=int, default=48)
    p.add_argument("--rank", type=int, default=16)
    p.add_argument("--dilations", default="1,2,4,8,16")
    p.add_argument("--lookahead", type=int, default=1)
    p.add_argument("--batch", type=int, default=8)
    p.add_argument("--seconds", type=float, default=3.0)
    p.add_argument("--lr", type=float, default=3e-3)
    p.add_argument("--stoi-strong", type=float, default=0.80, help="STOI floor at level 1.0")
    p.add_argument("--stoi-mild", type=float, default=0.88, help="STOI floor at level 0.82")
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--init", help="start from this parameter file")
    p.add_argument("--phone-weight", type=float, default=5.0, help="weight of the phone adversary")
    p.add_argument("--peak-low", type=float, default=-20.0, help="quietest input peak, dBFS")
    p.add_argument("--peak-high", type=float, default=-1.0, help="loudest input peak, dBFS")
    p.add_argument("--loud-share", type=float, default=0.3, help="share of inputs peaking at --peak-high")
    p.add_argument("--clip-weight", type=float, default=1.0)
    p.add_argument("--peak-margin", type=float, default=1.08,
                   help="output samples above this multiple of the input's peak are penalised")
    p.add_argument("--log-every", type=int, default=25)
    p.add_argument("--save-every", type=int, default=50, help="steps between snapshots of --out")
    p.add_argument("--pass-saturated", action="store_true",
                   help="let gradients through the change limit (the values stay limited)")
    p.add_argument("--opus-share", type=float, default=0.5, help="share of each batch coded with Opus")
    p.add_argument("--opus-weight", type=float, default=1.0, help="weight of the meeting path's terms")
    p.add_argument("--mild-share", type=float, help="share of steps at level 0.82, drawn")
    p.add_argument("--shift-weight", type=float, default=0.05, help="weight of the feature shift")
    p.add_argument("--ctc-model", help="a CTC phone recogniser (phone_judge.py train) as a second adversary")
    p.add_argument("--ctc-weight", type=float, default=0.0, help="weight of the CTC adversary")
    p.add_argument("--counter-weight", type=float, default=0.0,
                   help="weight of the phone adversary after a counter-measure, relative to directly")
    p.add_argument("--countermeasures", default=",".join(countermeasure_path.NAMES),
                   help="the counter-measures drawn from, comma-separated")
    args = p.parse_args()
    counters = args.countermeasures.split(",")

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    clips = load_corpus(args.corpus)
    print(f"{len(clips)} clips", flush=True)
    if args.init:
        stage = stage_model.Stage.load(args.init)
    else:
        stage = stage_model.Stage(args.hidden, args.rank, [int(d) for d in args.dilations.split(",")],
                                  args.lookahead, mel_bands(), seed=args.seed)
    features, intelligibility, room = objectives.Features(), objectives.Intelligibility(), Room(rng, (args.peak_low, args.peak_high), args.loud_share)
    phones = objectives.PhoneScores()
    ctc = phone_judge.load(args.ctc_model).requires_grad_(False) if args.ctc_model else None
    stage.pass_saturated = args.pass_saturated
    params = [q for q in stage.parameters() if q.requires_grad]
    opt = torch.optim.Adam(params, lr=args.lr)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, args.steps)
    started = time.time()
    for step in range(1, args.steps + 1):
        x = room.before(batch(clips, rng, args.batch, args.seconds))
        # Alternate the two levels, or draw them when a share of mild steps is given.
        strong = step % 2 == 0 if args.mild_share is None else rng.random() >= args.mild_share
        level, floor = (1.0, args.stoi_strong) if strong else (0.82, args.stoi_mild)
        raw = stage(x, level, clip=False)
        x = x[:, :raw.shape[1]]
        over = torch.relu(raw.abs() / x.abs().max(1, keepdim=True).values - args.peak_margin)
        clip = (over + 10 * over.pow(2)).sum(1).mean()
        y = raw.clamp(-1.0, 1.0)
        xc, yc = room.after(x, y)
        fx, power = features(xc)
        fy, _ = features(yc)
        speech = speech_frames(power.detach())
        shift = objectives.feature_shift([f.detach() for f in fx], fy, speech)
        labels = objectives.phone_labels(phones, xc)
        heard, accuracy = objectives.phone_confusion(phones, yc, labels)
        # The meeting path, for the first utterances of the batch (the codec is the slow part):
        # what is left of the change after Opus, against the clean speech.
        n = max(1, int(round(args.batch * args.opus_share)))
        coded = meeting.straight_through(y[:n], meeting.code_batch(y[:n], rng))
        with torch.no_grad():
            reference = features(x[:n])[0]
        shift_o = objectives.feature_shift(reference, features(coded)[0], speech[:n])
        pick, label = labels
        frames_per_row = phones.features(x[:1]).shape[1]
        first = pick < n * frames_per_row
        heard_o, accuracy_o = objectives.phone_confusion(phones, coded, (pick[first], label[first]))
        if ctc is not None:
            ctc_labels = objectives.ctc_labels(ctc, xc)
            ctc_heard, ctc_acc = objectives.ctc_confusion(ctc, yc, ctc_labels)
            ctc_heard_o, ctc_acc_o = objectives.ctc_confusion(ctc, coded, [v[:n] for v in ctc_labels])
        else:
            ctc_heard = ctc_heard_o = ctc_acc = ctc_acc_o = torch.zeros(())
        if args.counter_weight > 0:
            # What an attacker's counter-measure leaves of the change: the phones PocketSphinx's
            # models hear in the clean speech through the same counter-measure.
            counter = counters[rng.integers(len(counters))]
            with torch.no_grad():
                counter_labels = objectives.phone_labels(phones, countermeasure_path.apply(counter, x))
            heard_c, accuracy_c = objectives.phone_confusion(
                phones, countermeasure_path.apply(counter, y), counter_labels)
        else:
            counter, heard_c, accuracy_c = "-", torch.zeros(()), torch.zeros(())
        score = intelligibility(x, y)
        loud = (10 * torch.log10(y.pow(2).mean(1) + 1e-10) - 10 * torch.log10(x.pow(2).mean(1) + 1e-10))
        loss = -args.shift_weight * (shift + args.opus_weight * shift_o) \
            + args.phone_weight * (heard + args.opus_weight * heard_o + args.counter_weight * heard_c) \
            + args.ctc_weight * (ctc_heard + args.opus_weight * ctc_heard_o) \
            + 30 * torch.relu(floor - score).mean() + 0.02 * loud.pow(2).mean() + args.clip_weight * clip
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(params, 5.0)
        opt.step()
        sched.step()
        if step % args.log_every == 0 or step == 1:
            print(f"step {step} level {level} shift {shift.item():.3f} stoi {score.mean().item():.3f} "
                  f"heard {heard.item():.3f} acc {accuracy.item():.3f} opus heard {heard_o.item():.3f} "
                  f"acc {accuracy_o.item():.3f} ctc {ctc_heard.item():.3f}/{ctc_acc.item():.3f} "
                  f"opus {ctc_heard_o.item():.3f}/{ctc_acc_o.item():.3f} {counter} {heard_c.item():.3f}/"
                  f"{accuracy_c.item():.3f} clip {clip.item():.4f} loud {loud.mean().item():+.2f} dB  {time.time() - started:.0f} s", flush=True)
        if step % args.save_every == 0:
            stage.export(args.out, f"trained, step {step}, seed {args.seed}")
    stage.export(args.out, f"trained: {args.steps} steps from seed {args.seed}")


if __name__ == "__main__":
    main()
