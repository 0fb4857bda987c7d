#!/usr/bin/python3
"""A second judge that training never sees: a small CTC phone recogniser of our own (log-mel
front end, dilated convolutions over about 0.6 s either side), trained on the training corpus only, and its phone
error rate on the held-out voices, clean and protected at each level, directly and after the
meeting path. PocketSphinx's phone models take part in training the stage; this recogniser does
not, so its figures show whether the protection carries over to a recogniser it was not tuned
against.

  phone_judge.py train TRAIN_DIR --out judge.pt [--epochs N] [--threads N] [--seed S]
  phone_judge.py judge HELDOUT_DIR --model judge.pt --engine build/release/tools/vvx_protect_wav
Both directories are what corpus.py made (WAVs and transcripts.tsv)."""
import argparse
import os
import sys
import tempfile

import numpy as np
import torch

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
    def __init__(self):
        super().__init__()
        self.register_buffer("mel", mel_matrix(40, 512, 60.0, 7600.0))
        self.register_buffer("window", torch.hann_window(400))
        self.inp = torch.nn.Conv1d(40, 192, 3, padding=1)
        self.layers = torch.nn.ModuleList(
            torch.nn.Conv1d(192, 192, 3, padding=d, dilation=d) for d in (1, 2, 4, 8, 16, 1, 2, 4, 8, 16))
        self.out = torch.nn.Conv1d(192, len(PHONES) + 1, 1)

    def features(self, audio):
        spec = torch.stft(audio, 512, 160, 400, self.window, center=True, return_complex=True)
        logmel = torch.log(torch.nn.functional.linear(spec.abs().pow(2).transpose(1, 2), self.mel) + 1e-6)
        return (logmel - logmel.mean(1, keepdim=True)) / (logmel.std(1, keepdim=True) + 1e-5)

    def forward(self, audio):
        x = torch.nn.functional.gelu(self.inp(self.features(audio).transpose(1, 2)))
        for layer in self.layers:
            x = x + torch.nn.functional.gelu(layer(x))
        return self.out(x).transpose(1, 2).log_softmax(-1)


def greedy(log_probs):
    best = log_probs.argmax(-1).tolist()
    return [p for i, p in enumerate(best) if p != 0 and (i == 0 or best[i - 1] != p)]


def train(args):
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    data = read_set(args.directory)
    print(f"{len(data)} utterances", flush=True)
    model = Judge()
    opt = torch.optim.AdamW(model.parameters(), lr=2e-3, weight_decay=1e-2)
    steps = args.epochs * (len(data) // args.batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, 2e-3, total_steps=steps)
    ctc = torch.nn.CTCLoss(zero_infinity=True)
    step = 0
    for epoch in range(args.epochs):
        order, total = rng.permutation(len(data)), 0.0
        for b in range(len(data) // args.batch):
            items = [data[i] for i in order[b * args.batch:(b + 1) * args.batch]]
            length = max(len(a) for a, _, _ in items)
            # Random level and a quiet noise floor, so that level and hiss are not cues.
            audio = np.stack([np.pad(a, (0, length - len(a))) * 10 ** (rng.uniform(-12, 6) / 20)
                              for a, _, _ in items])
            audio += rng.standard_normal(audio.shape) * 10 ** (rng.uniform(-70, -45) / 20)
            log_probs = model(torch.from_numpy(audio).float())
            frames = torch.tensor([len(a) // 160 + 1 for a, _, _ in items])
            targets = torch.tensor(sum((p for _, p, _ in items), []))
            lengths = torch.tensor([len(p) for _, p, _ in items])
            loss = ctc(log_probs.transpose(0, 1), targets, frames, lengths)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            opt.step()
            sched.step()
            step, total = step + 1, total + loss.item()
        print(f"epoch {epoch + 1} loss {total / (len(data) // args.batch):.3f}", flush=True)
    torch.save(model.state_dict(), args.out)


def phone_error(model, items, wav_for):
    errors, count = 0, 0
    with torch.no_grad():
        for audio, phones, name in items:
            heard, _ = stage_model.read_wav(wav_for(name))
            hyp = greedy(model(torch.from_numpy(heard.astype(np.float32))[None])[0])
            errors, count = errors + recognise.errors(phones, hyp), count + len(phones)
    return 100.0 * errors / count


def judge(args):
    model = Judge()
    model.load_state_dict(torch.load(args.model))
    model.eval()
    items = read_set(args.directory)
    print("| level | path | phone error rate |\n|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        for name, level in evaluate.LEVELS:
            def protected(f, name=name, level=level):
                if level is None:
                    return os.path.join(args.directory, f)
                out = os.path.join(tmp, f"{name}-{f}")
                if not os.path.exists(out):
                    evaluate.protect_engine(args.engine, os.path.join(args.directory, f), out, name)
                return out

            def coded(f, protected=protected, name=name):
                out = os.path.join(tmp, f"{name}-opus-{f}")
                evaluate.meeting_path(protected(f), out, tmp)
                return out

            for path, wav_for in (("direct", protected), ("opus", coded)):
                print(f"| {name} | {path} | {phone_error(model, items, wav_for):.0f} % |", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["train", "judge"])
    p.add_argument("directory")
    p.add_argument("--out", default="judge.pt")
    p.add_argument("--model", default="judge.pt")
    p.add_argument("--engine")
    p.add_argument("--epochs", type=int, default=30)
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--seed", type=int, default=7)
    args = p.parse_args()
    torch.set_num_threads(args.threads)
    train(args) if args.command == "train" else judge(args)


if __name__ == "__main__":
    main()
