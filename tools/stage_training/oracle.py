#!/usr/bin/python3
"""How far the stage's change can go at all: for each held-out utterance, the stage's per-bin
change of magnitude and phase (within its own limits, gate and levels) is optimised directly
against one CTC judge (and, if asked, PocketSphinx's phone models), under the STOI floor, with
no network in between. What this leaves a recogniser is the least any parameters of the stage
can leave it; what it leaves a second judge shows how much of an attack on one recogniser
carries over to another. --depth scales the stage's limits, to show what a deeper change would
reach.

  oracle.py HELDOUT_DIR --attack A.pt --judges A.pt,B.pt --params t.safetensors [--files N]
            [--with-sphinx] [--depth X]
Prints, for the files chosen, each judge's phone error rate, PocketSphinx's closed-vocabulary
WER and STOI: clean, with the given parameters, and with the change optimised per utterance."""
import argparse
import os
import sys
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402
import objectives  # noqa: E402
import phone_judge  # noqa: E402
import recognise  # noqa: E402
import stage_model as sm  # noqa: E402
from stoi import stoi  # noqa: E402


def optimised(audio, attack, level, floor, steps, sphinx=None, depth=1.0):
    """The stage's output for the change that most confuses `attack` (and, given, PocketSphinx's
    phone models), found per utterance."""
    x = torch.from_numpy(np.concatenate([audio, np.zeros(1600)])).float()[None]
    spectra = sm.analyse(x)
    gate = sm.gate_values(spectra.abs().pow(2), 0)[..., None].float()
    gains = torch.as_tensor(sm.bound_gains(), dtype=torch.float32)
    z = torch.zeros(spectra.shape[:2] + (2 * sm.BINS,), requires_grad=True)
    opt = torch.optim.Adam([z], lr=0.1)
    intelligibility = objectives.Intelligibility()
    labels = objectives.ctc_labels(attack, x)
    sphinx_labels = objectives.phone_labels(sphinx, x, frames=10**6) if sphinx is not None else None

    def output():
        gain, angle = sm.bin_changes(2.0 * torch.tanh(z), gate, level, gains, depth)
        y = sm.resynthesise(spectra, gain.clamp(min=0.0), angle).float()
        return torch.nn.functional.pad(y, (0, x.shape[1] - y.shape[1])).clamp(-1.0, 1.0)

    for _ in range(steps):
        y = output()
        heard, _ = objectives.ctc_confusion(attack, y, labels)
        if sphinx is not None:
            heard = heard + objectives.phone_confusion(sphinx, y, sphinx_labels)[0]
        loss = heard + 30 * torch.relu(floor - intelligibility(x, y)).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
    with torch.no_grad():
        return output()[0, :len(audio)].numpy()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("heldout")
    p.add_argument("--attack", required=True, help="the CTC judge the change is optimised against")
    p.add_argument("--judges", required=True, help="CTC judges to measure, comma-separated")
    p.add_argument("--params", required=True, help="the stage's parameters, for comparison")
    p.add_argument("--level", default="very-strong", choices=list(sm.LEVELS))
    p.add_argument("--stoi-floor", type=float, default=0.85)
    p.add_argument("--files", type=int, default=12, help="utterances, spread over the voices")
    p.add_argument("--steps", type=int, default=150)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--depth", type=float, default=1.0,
                   help="scale the stage's depth of magnitude change (1: as the engine has it)")
    p.add_argument("--with-sphinx", action="store_true", help="attack PocketSphinx's phone models too")
    args = p.parse_args()
    torch.set_num_threads(args.threads)
    attack = phone_judge.load(args.attack).requires_grad_(False)
    sphinx = objectives.PhoneScores() if args.with_sphinx else None
    judges = [phone_judge.load(j) for j in args.judges.split(",")]
    items = phone_judge.read_set(args.heldout)
    items = items[::max(1, len(items) // args.files)][:args.files]
    texts = {r.split("\t")[0]: r.rstrip("\n").split("\t")[2]
             for r in open(os.path.join(args.heldout, "transcripts.tsv"))}
    level = sm.LEVELS[args.level]
    stage = sm.Stage.load(args.params).double()
    with tempfile.TemporaryDirectory() as tmp:
        rec = recognise.Recogniser(sorted(set(texts.values())), tmp)
        print(f"| {len(items)} files at {args.level} | " + " | ".join(args.judges.split(","))
              + " | PocketSphinx closed | STOI |\n" + "|---" * (len(judges) + 3) + "|")
        for kind in ("clean", "stage", "optimised"):
            paths, scores = {}, []
            for audio, _, name in items:
                out = os.path.join(tmp, f"{kind}-{name}")
                src = os.path.join(args.heldout, name)
                if kind == "clean":
                    out = src
                elif kind == "stage":
                    evaluate.protect_torch(stage, src, out, level)
                else:
                    result = optimised(audio, attack, level, args.stoi_floor, args.steps, sphinx, args.depth)
                    evaluate.write_float_wav(out, result)
                paths[name] = out
                scores.append(stoi(audio, sm.read_wav(out)[0], 16000))
            rates = [phone_judge.phone_error(j, items, paths.get) for j in judges]
            names = [name for _, _, name in items]
            closed = rec.closed([paths[n] for n in names], 2)
            wer = 100 * recognise.wer([texts[n] for n in names], closed)
            print(f"| {kind} | " + " | ".join(f"{r:.0f} %" for r in rates)
                  + f" | {wer:.0f} % | {np.mean(scores):.3f} |", flush=True)


if __name__ == "__main__":
    main()
