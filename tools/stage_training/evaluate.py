#!/usr/bin/python3
"""The table that judges the reshaping stage: for each protection level and each held-out voice,
PocketSphinx's closed- and open-vocabulary word error rates and STOI against the clean speech,
directly, after a meeting app's path (48 kHz, Opus at 32 kbit/s, back to 16 kHz) and after
an attacker's cheap counter-measures (countermeasures.py; closed vocabulary only).

  evaluate.py HELDOUT_DIR --engine build/release/tools/vvx_protect_wav   (the shipped stage)
  evaluate.py HELDOUT_DIR --params t.safetensors                       (a candidate, in torch)
  --paths direct,opus,mean7,median5,...                                (countermeasures.NAMES)
HELDOUT_DIR is what corpus.py heldout made."""
import argparse
import os

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
from collections import defaultdict  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import countermeasures  # noqa: E402
import recognise  # noqa: E402
import stage_model  # noqa: E402
from stoi import stoi  # noqa: E402

LEVELS = [("clean", None), ("balanced", 0.82), ("strong", 0.90), ("very-strong", 1.0)]


def write_float_wav(path, samples, rate=16000):
    subprocess.run(["sox", "-V1", "-t", "f32", "-r", str(rate), "-c", "1", "-", path],
                   input=np.asarray(samples, dtype="<f4").tobytes(), check=True)


def protect_torch(stage, wav, out, level):
    audio, _ = stage_model.read_wav(wav)
    padded = np.concatenate([audio, np.zeros(1600)])
    with torch.no_grad():
        y = stage(torch.from_numpy(padded)[None], level)[0].numpy()[: len(audio)]
    write_float_wav(out, y)


def protect_engine(binary, wav, out, name):
    subprocess.run([binary, wav, out, "--level", name], check=True, stdout=subprocess.DEVNULL)


def protect(wav, out, name, level, stage=None, engine=None):
    """One file protected at one level: by the stage in torch if given, else by the engine."""
    if stage is not None:
        protect_torch(stage, wav, out, level)
    else:
        protect_engine(engine, wav, out, name)


def meeting_path(wav, out, tmp):
    up, coded, down = (os.path.join(tmp, n) for n in ("up.wav", "c.opus", "down.wav"))
    subprocess.run(["sox", "-V1", wav, "-r", "48000", "-b", "16", up], check=True)
    subprocess.run(["opusenc", "--quiet", "--bitrate", "32", up, coded], check=True)
    subprocess.run(["opusdec", "--quiet", "--rate", "48000", coded, down], check=True)
    subprocess.run(["sox", "-V1", down, "-r", "16000", "-b", "16", out], check=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("heldout")
    p.add_argument("--engine")
    p.add_argument("--params")
    p.add_argument("--levels", default="clean,balanced,strong,very-strong")
    p.add_argument("--paths", default="direct,opus")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--first", type=int, default=0, help="first sentence of each voice")
    p.add_argument("--limit", type=int, default=0, help="sentences per voice (0: all)")
    p.add_argument("--closed-only", action="store_true")
    args = p.parse_args()
    torch.set_num_threads(1)
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(args.heldout, "transcripts.tsv"))]
    if args.limit:
        rows = [r for r in rows if args.first <= int(r[0][:4]) < args.first + args.limit]
    sentences = sorted({open_text for _, _, open_text in
                        (line.rstrip("\n").split("\t") for line in
                         open(os.path.join(args.heldout, "transcripts.tsv")))})
    stage = stage_model.Stage.load(args.params).double() if args.params else None
    wanted = args.levels.split(",")
    with tempfile.TemporaryDirectory() as tmp:
        rec = recognise.Recogniser(sentences, tmp)
        table = []
        for name, level in LEVELS:
            if name not in wanted:
                continue
            for path_name in args.paths.split(","):
                outs, scores, clipped = [], [], 0
                for i, (f, voice, text) in enumerate(rows):
                    clean = os.path.join(args.heldout, f)
                    out = os.path.join(tmp, f"{name}-{path_name}-{i}.wav")
                    src = clean
                    if level is not None:
                        src = os.path.join(tmp, f"{name}-{i}.wav")
                        if not os.path.exists(src):
                            protect(clean, src, name, level, stage, args.engine)
                    if path_name == "opus":
                        meeting_path(src, out, tmp)
                    elif path_name in countermeasures.NAMES:
                        write_float_wav(out, countermeasures.apply(path_name, stage_model.read_wav(src)[0]))
                    else:
                        out = src
                    outs.append(out)
                    a, _ = stage_model.read_wav(clean)
                    b, _ = stage_model.read_wav(out)
                    # a speed change has no sample-for-sample reference
                    scores.append(stoi(a, b, 16000) if len(a) == len(b) else float("nan"))
                    clipped += int(np.sum(np.abs(b) >= 0.999)) - int(np.sum(np.abs(a) >= 0.999))
                closed = rec.closed(outs, args.jobs)
                opened = closed if args.closed_only or path_name in countermeasures.NAMES \
                    else rec.open(outs, args.jobs)
                per_voice = defaultdict(list)
                for i, (f, voice, text) in enumerate(rows):
                    per_voice[voice].append(i)
                per_voice["all"] = list(range(len(rows)))
                for voice, idx in per_voice.items():
                    refs = [rows[i][2] for i in idx]
                    line = (name, path_name, voice,
                            100 * recognise.wer(refs, [closed[i] for i in idx]),
                            100 * recognise.wer(refs, [opened[i] for i in idx]),
                            float(np.mean([scores[i] for i in idx])))
                    table.append(line)
                    opened_text = "-" if path_name in countermeasures.NAMES else f"{line[4]:.0f} %"
                    print(f"| {line[0]} | {line[1]} | {line[2]} | {line[3]:.0f} % | {opened_text} "
                          f"| {line[5]:.3f} |", flush=True)
                print(f"samples at full scale added by {name}/{path_name}: {clipped}", flush=True)


if __name__ == "__main__":
    main()
