#!/usr/bin/python3
"""How far the stage's change can go at all: for each held-out utterance, the stage's per-bin
change of magnitude and phase (within its own limits, gate and levels) is optimised directly
against one CTC judge (and, if asked, PocketSphinx's phone models), under the STOI floor, with
no network in between. What this leaves a recogniser is the least any parameters of the stage
can leave it; what it leaves a second judge shows how much of an attack on one recogniser
carries over to another. --depth scales the stage's limits, to show what a deeper change would
reach. --countermeasures puts an attacker's cheap counter-measures into the loop (each step the
change is judged directly and after --draws of them drawn at random: an expectation over them),
so the change found is the most any parameters could keep through them.

  oracle.py HELDOUT_DIR --params t.safetensors [--attack A.pt] [--judges A.pt,B.pt] [--files N]
            [--with-sphinx] [--depth X] [--countermeasures mean7,median5,...] [--paths ...]
Prints, for the files chosen, each judge's phone error rate, PocketSphinx's closed-vocabulary
WER on each of --paths (directly, after Opus, after each counter-measure) and STOI: clean,
with the given parameters, and with the change optimised per utterance."""
import argparse
import os
import sys
import tempfile

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import countermeasure_path  # noqa: E402
import countermeasures  # noqa: E402
import evaluate  # noqa: E402
import objectives  # noqa: E402
import phone_judge  # noqa: E402
import recognise  # noqa: E402
import stage_model as sm  # noqa: E402
from stoi import stoi  # noqa: E402


def optimised(audio, attack, level, floor, steps, sphinx=None, depth=1.0, counters=(), draws=2, rng=None):
    """The stage's output for the change that most confuses `attack` and/or PocketSphinx's phone
    models, directly and (given) after counter-measures, found per utterance."""
    x = torch.from_numpy(np.concatenate([audio, np.zeros(1600)])).float()[None]
    spectra = sm.analyse(x)
    gate = sm.gate_values(spectra.abs().pow(2), 0)[..., None].float()
    gains = torch.as_tensor(sm.bound_gains(), dtype=torch.float32)
    z = torch.zeros(spectra.shape[:2] + (2 * sm.BINS,), requires_grad=True)
    opt = torch.optim.Adam([z], lr=0.1)
    intelligibility = objectives.Intelligibility()
    labels = objectives.ctc_labels(attack, x) if attack is not None else None
    sphinx_labels = objectives.phone_labels(sphinx, x, frames=10**6) if sphinx is not None else None
    counter_labels = {name: objectives.phone_labels(sphinx, countermeasure_path.apply(name, x), frames=10**6)
                      for name in counters}

    def output():
        gain, angle = sm.bin_changes(2.0 * torch.tanh(z), gate, level, gains, depth)
        y = sm.resynthesise(spectra, gain.clamp(min=0.0), angle).float()
        return torch.nn.functional.pad(y, (0, x.shape[1] - y.shape[1])).clamp(-1.0, 1.0)

    for _ in range(steps):
        y = output()
        heard = objectives.ctc_confusion(attack, y, labels)[0] if attack is not None else 0.0
        if sphinx is not None:
            heard = heard + objectives.phone_confusion(sphinx, y, sphinx_labels)[0]
        for name in (rng.choice(counters, min(draws, len(counters)), replace=False) if counters else []):
            heard = heard + objectives.phone_confusion(
                sphinx, countermeasure_path.apply(name, y), counter_labels[name])[0] / min(draws, len(counters))
        loss = heard + 30 * torch.relu(floor - intelligibility(x, y)).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
    with torch.no_grad():
        return output()[0, :len(audio)].numpy()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("heldout")
    p.add_argument("--attack", help="the CTC judge the change is optimised against")
    p.add_argument("--judges", default="", help="CTC judges to measure, comma-separated")
    p.add_argument("--params", required=True, help="the stage's parameters, for comparison")
    p.add_argument("--level", default="very-strong", choices=list(sm.LEVELS))
    p.add_argument("--stoi-floor", type=float, default=0.85)
    p.add_argument("--files", type=int, default=12, help="utterances, spread over the voices")
    p.add_argument("--steps", type=int, default=150)
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--depth", type=float, default=1.0,
                   help="scale the stage's depth of magnitude change (1: as the engine has it)")
    p.add_argument("--with-sphinx", action="store_true", help="attack PocketSphinx's phone models too")
    p.add_argument("--countermeasures", default="",
                   help="counter-measures in the loop (PocketSphinx's phone models judge after them)")
    p.add_argument("--draws", type=int, default=2, help="counter-measures drawn per step")
    p.add_argument("--paths", default="direct", help="where PocketSphinx judges: direct, opus, counter-measures")
    p.add_argument("--kinds", default="clean,stage,optimised")
    args = p.parse_args()
    torch.set_num_threads(args.threads)
    attack = phone_judge.load(args.attack).requires_grad_(False) if args.attack else None
    counters = [c for c in args.countermeasures.split(",") if c]
    sphinx = objectives.PhoneScores() if args.with_sphinx or counters else None
    judge_names = [j for j in args.judges.split(",") if j]
    judges = [phone_judge.load(j) for j in judge_names]
    paths_wanted = args.paths.split(",")
    rng = np.random.default_rng(7)
    items = phone_judge.read_set(args.heldout)
    items = items[::max(1, len(items) // args.files)][:args.files]
    texts = {r.split("\t")[0]: r.rstrip("\n").split("\t")[2]
             for r in open(os.path.join(args.heldout, "transcripts.tsv"))}
    level = sm.LEVELS[args.level]
    stage = sm.Stage.load(args.params).double()
    with tempfile.TemporaryDirectory() as tmp:
        rec = recognise.Recogniser(sorted(set(texts.values())), tmp)
        head = [f"{len(items)} files at {args.level}"] + judge_names + [f"closed {w}" for w in paths_wanted]
        print("| " + " | ".join(head) + " | STOI |\n" + "|---" * (len(head) + 1) + "|")
        for kind in args.kinds.split(","):
            paths, scores = {}, []
            for audio, _, name in items:
                out = os.path.join(tmp, f"{kind}-{name}")
                src = os.path.join(args.heldout, name)
                if kind == "clean":
                    out = src
                elif kind == "stage":
                    evaluate.protect_torch(stage, src, out, level)
                else:
                    result = optimised(audio, attack, level, args.stoi_floor, args.steps, sphinx, args.depth,
                                       counters, args.draws, rng)
                    evaluate.write_float_wav(out, result)
                    print(f"optimised {name}", file=sys.stderr, flush=True)
                paths[name] = out
                scores.append(stoi(audio, sm.read_wav(out)[0], 16000))
            rates = [phone_judge.phone_error(j, items, paths.get) for j in judges]
            names = [name for _, _, name in items]
            wers = []
            for way in paths_wanted:
                heard = []
                for n in names:
                    out = os.path.join(tmp, f"{kind}-{way}-{n}")
                    if way == "opus":
                        evaluate.meeting_path(paths[n], out, tmp)
                    elif way in countermeasures.NAMES:
                        evaluate.write_float_wav(out, countermeasures.apply(way, sm.read_wav(paths[n])[0]))
                    else:
                        out = paths[n]
                    heard.append(out)
                wers.append(100 * recognise.wer([texts[n] for n in names], rec.closed(heard, 2)))
            print(f"| {kind} | " + "".join(f"{r:.0f} % | " for r in rates)
                  + "".join(f"{w:.0f} % | " for w in wers) + f"{np.mean(scores):.3f} |", flush=True)


if __name__ == "__main__":
    main()
