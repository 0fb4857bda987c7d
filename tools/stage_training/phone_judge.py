#!/usr/bin/python3
"""Judges of our own: small CTC phone recognisers (log-mel front end, residual dilated
convolutions), trained on training voices only, and their phone error rate on the held-out voices,
clean and protected at each level, directly and after the meeting path. One of them can take
part in training the stage as a second adversary (train.py --ctc-model); one trained apart, with
another seed and another shape of network, never does, so its figures show whether the
protection carries over to a recogniser it was not tuned against.

  phone_judge.py train TRAIN_DIR --out judge.pt [--epochs N] [--threads N] [--seed S] [--kind conv|wide]
  phone_judge.py judge HELDOUT_DIR --model A.pt[,B.pt] --engine build/release/tools/vvx_protect_wav
                                                     (or --params t.safetensors, run in torch)
Both directories are what corpus.py made (WAVs and transcripts.tsv)."""
import argparse
import os
import sys
import tempfile

import numpy as np
import torch
from scipy.signal import fftconvolve

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402
import recognise  # noqa: E402
import stage_model  # noqa: E402
from objectives import mel_matrix  # noqa: E402

PHONES = ["AA", "AE", "AH", "AO", "AW", "AY", "B", "CH", "D", "DH", "EH", "ER", "EY", "F", "G",
          "HH", "IH", "IY", "JH", "K", "L", "M", "N", "NG", "OW", "OY", "P", "R", "S", "SH", "T",
          "TH", "UH", "UW", "V", "W", "Y", "Z", "ZH"]


def lexicon():
    words = {}
    for line in open(recognise.DICT):
        parts = line.split()
        if parts and "(" not in parts[0]:
            words[parts[0]] = [PHONES.index(p) + 1 for p in parts[1:]]
    return words


def read_set(directory):
    """(samples, phone indices, file name) of every utterance whose words are all in the lexicon."""
    words, out = lexicon(), []
    for line in open(os.path.join(directory, "transcripts.tsv")):
        name, _, text = line.rstrip("\n").split("\t")
        if all(w in words for w in text.split()):
            audio, _ = stage_model.read_wav(os.path.join(directory, name))
            out.append((audio.astype(np.float32), sum((words[w] for w in text.split()), []), name))
    return out


class Judge(torch.nn.Module):
    """Log-mel front end, then residual dilated convolutions: "conv" has ten layers of width
    3 (dilations 1 to 16, twice; GELU), "wide" eight of width 5 (dilations 1 to 3; ReLU), so that
    two judges share neither their layers nor their context."""

    SHAPES = {"conv": (192, 3, (1, 2, 4, 8, 16, 1, 2, 4, 8, 16), torch.nn.functional.gelu),
              "wide": (160, 5, (1, 2, 3, 1, 2, 3, 1, 2), torch.nn.functional.relu)}

    def __init__(self, kind="conv"):
        super().__init__()
        self.kind = kind
        width, k, dilations, self.act = self.SHAPES[kind]
        self.register_buffer("mel", mel_matrix(40, 512, 60.0, 7600.0))
        self.register_buffer("window", torch.hann_window(400))
        self.inp = torch.nn.Conv1d(40, width, k, padding=k // 2)
        self.layers = torch.nn.ModuleList(
            torch.nn.Conv1d(width, width, k, padding=d * (k // 2), dilation=d) for d in dilations)
        self.out = torch.nn.Conv1d(width, len(PHONES) + 1, 1)
        self.drop = torch.nn.Dropout(0.1)

    def features(self, audio):
        spec = torch.stft(audio, 512, 160, 400, self.window, center=True, return_complex=True)
        logmel = torch.log(torch.nn.functional.linear(spec.abs().pow(2).transpose(1, 2), self.mel) + 1e-6)
        return (logmel - logmel.mean(1, keepdim=True)) / (logmel.std(1, keepdim=True) + 1e-5)

    def forward(self, audio, masks=None):
        f = self.features(audio)
        if masks is not None:
            f = f * masks
        x = self.act(self.inp(f.transpose(1, 2)))
        for layer in self.layers:
            x = x + self.drop(self.act(layer(x)))
        return self.out(x).transpose(1, 2).log_softmax(-1)


def load(path):
    """A trained judge, ready to score (no dropout)."""
    saved = torch.load(path)
    model = Judge(saved["kind"])
    model.load_state_dict(saved["state"])
    model.eval()
    return model


def greedy(log_probs):
    best = log_probs.argmax(-1).tolist()
    return [p for i, p in enumerate(best) if p != 0 and (i == 0 or best[i - 1] != p)]


def augment(audio, rng):
    """What a recogniser meets beyond clean synthetic speech: another speaking rate and pitch
    (resampled by up to 10 %), a room, a random level and a quiet noise floor."""
    rate = rng.uniform(0.9, 1.1)
    x = np.interp(np.arange(0, len(audio) - 1, rate), np.arange(len(audio)), audio)
    if rng.random() < 0.5:
        rt60 = rng.uniform(0.1, 0.5)
        t = np.arange(int(rt60 * 16000)) / 16000
        rir = rng.standard_normal(len(t)) * np.exp(-6.9 * t / rt60) * 0.3
        rir[0] = 1.0
        x = fftconvolve(x, rir)[: len(x)]
    x = x / (np.abs(x).max() + 1e-9) * 10 ** (rng.uniform(-20, -1) / 20)
    return x + rng.standard_normal(len(x)) * 10 ** (rng.uniform(-70, -40) / 20)


def spec_masks(count, frames, rng):
    """Two bands and two stretches of time blanked per utterance, so no single cue carries it."""
    masks = np.ones((count, frames, 40), dtype=np.float32)
    for m in masks:
        for _ in range(2):
            width = rng.integers(0, 8)
            low = rng.integers(0, 40 - width)
            m[:, low:low + width] = 0
            span = rng.integers(0, 15)
            start = rng.integers(0, max(1, frames - span))
            m[start:start + span] = 0
    return torch.from_numpy(masks)


def train(args):
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    data = read_set(args.directory)
    print(f"{len(data)} utterances", flush=True)
    model = Judge(args.kind)
    opt = torch.optim.AdamW(model.parameters(), lr=2e-3, weight_decay=1e-2)
    steps = args.epochs * (len(data) // args.batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, 2e-3, total_steps=steps)
    ctc = torch.nn.CTCLoss(zero_infinity=True)
    for epoch in range(args.epochs):
        order, total = rng.permutation(len(data)), 0.0
        for b in range(len(data) // args.batch):
            items = [data[i] for i in order[b * args.batch:(b + 1) * args.batch]]
            heard = [augment(a, rng) for a, _, _ in items]
            length = max(len(a) for a in heard)
            audio = torch.from_numpy(np.stack([np.pad(a, (0, length - len(a))) for a in heard])).float()
            log_probs = model(audio, spec_masks(len(items), length // 160 + 1, rng))
            frames = torch.tensor([len(a) // 160 + 1 for a in heard])
            targets = torch.tensor(sum((p for _, p, _ in items), []))
            lengths = torch.tensor([len(p) for _, p, _ in items])
            loss = ctc(log_probs.transpose(0, 1), targets, frames, lengths)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
            sched.step()
            total += loss.item()
        print(f"epoch {epoch + 1} loss {total / (len(data) // args.batch):.3f}", flush=True)
        torch.save({"kind": args.kind, "state": model.state_dict()}, args.out)


def phone_error(model, items, wav_for):
    errors, count = 0, 0
    with torch.no_grad():
        for audio, phones, name in items:
            heard, _ = stage_model.read_wav(wav_for(name))
            hyp = greedy(model(torch.from_numpy(heard.astype(np.float32))[None])[0])
            errors, count = errors + recognise.errors(phones, hyp), count + len(phones)
    return 100.0 * errors / count


def judge(args):
    names = args.model.split(",")
    models = [load(m) for m in names]
    stage = stage_model.Stage.load(args.params).double() if args.params else None
    items = read_set(args.directory)
    print("| level | path | " + " | ".join(os.path.basename(m) for m in names) + " |\n"
          + "|---" * (2 + len(names)) + "|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, level in evaluate.LEVELS:
            def protected(f, name=name, level=level):
                if level is None:
                    return os.path.join(args.directory, f)
                out = os.path.join(tmp, f"{name}-{f}")
                if not os.path.exists(out):
                    evaluate.protect(os.path.join(args.directory, f), out, name, level, stage, args.engine)
                return out

            def coded(f, protected=protected, name=name):
                out = os.path.join(tmp, f"{name}-opus-{f}")
                if not os.path.exists(out):
                    evaluate.meeting_path(protected(f), out, tmp)
                return out

            for path, wav_for in (("direct", protected), ("opus", coded)):
                rates = " | ".join(f"{phone_error(m, items, wav_for):.0f} %" for m in models)
                print(f"| {name} | {path} | {rates} |", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["train", "judge"])
    p.add_argument("directory")
    p.add_argument("--out", default="judge.pt")
    p.add_argument("--model", default="judge.pt", help="one or more judges, comma-separated")
    p.add_argument("--engine", help="judge the stage this build runs")
    p.add_argument("--params", help="judge these parameters, run in torch, instead")
    p.add_argument("--epochs", type=int, default=30)
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--kind", choices=list(Judge.SHAPES), default="conv")
    args = p.parse_args()
    torch.set_num_threads(args.threads)
    train(args) if args.command == "train" else judge(args)


if __name__ == "__main__":
    main()
