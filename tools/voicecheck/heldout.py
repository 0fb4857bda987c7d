#!/usr/bin/python3
"""Measures Voice Check networks on the sources that training never uses (heldout.json): per
source, the share of 3 s windows that read "Human voice", "unsure", "AI voice" or no voice at
the application's thresholds, as packaged and over a telephone line (GSM), and the equal
error rate of human against machine windows, pooled.

  heldout.py DATA_DIR MODEL.safetensors [MODEL ...] [--report FILE]

Every network runs through the numpy reference of the exported file (the C++ inference
computes the same) on the same windows, so two networks are compared on equal terms."""
import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import train  # noqa: E402
import voicenet  # noqa: E402

WINDOWS_PER_STREAM = 16


def load(path):
    with open(path, "rb") as fh:
        size = int.from_bytes(fh.read(8), "little")
        header = json.loads(fh.read(size))
        data = fh.read()
    return {k: np.frombuffer(data[v["data_offsets"][0]:v["data_offsets"][1]], dtype="<f4")
            .reshape(v["shape"]) for k, v in header.items() if k != "__metadata__"}


def noise_windows(rng, count=16):
    """Steady noise: white, pink, brown and mains hum at several levels."""
    xs = []
    for i in range(count):
        kind = ["white", "pink", "hum", "brown"][i % 4]
        if kind == "brown":
            x = np.cumsum(rng.standard_normal(train.WINDOW))
            x = (x - np.convolve(x, np.ones(801) / 801, mode="same")).astype(np.float32)
            x /= np.sqrt(np.mean(x * x))
        else:
            x = train.noise(kind, rng)
        xs.append((x * 10 ** (rng.uniform(-40, -20) / 20)).astype(np.float32))
    return np.stack(xs)


def kept_entries(data_dir):
    manifest = train.load_manifest(data_dir)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "heldout.json")) as fh:
        spec = json.load(fh)
    kept = [e for e in manifest
            if any(e[field] in values for field, values in spec.items() if field != "about")]
    speakers = {e["speaker"] for e in kept if e["class"] == "human"}
    # Vocoded copies of the held-out speakers by methods that training does use stand for
    # those methods on new voices.
    kept += [e for e in manifest if e not in kept and e["speaker"] in speakers]
    return kept


def row_name(e):
    if e["class"] == "human":
        return e["source"]
    if e["method"] in ("griffin-lim", "griffin-lim-mel", "sptk-mlsa", "sptk-lpc", "codec2"):
        return f"{e['method']} of held-out speakers"
    return e["source"] if e["method"] == "festival" else e["voice"]


def comparison(report):
    """One table of several networks side by side: per row, human / unsure / AI shares."""
    names = [os.path.basename(m) for m in report]
    lines = ["| source | condition | windows | " + " | ".join(
        f"{n}: human / unsure / AI" for n in names) + " |",
        "|---|---|---|" + "---|" * len(names)]
    first = next(iter(report.values()))["rows"]
    for key, row in first.items():
        name, condition = key.split(" | ")
        cells = [" / ".join(f"{r['rows'][key][v]:.2f}" for v in ["human", "unsure", "ai"])
                 for r in report.values()]
        lines.append(f"| {name} | {condition} | {row['windows']} | " + " | ".join(cells) + " |")
    for label in next(iter(report.values()))["pooled"]:
        cells = []
        for r in report.values():
            v = r["pooled"][label]
            cells.append(", ".join(f"{k} {x:.3f}" for k, x in v.items() if x is not None)
                         if isinstance(v, dict) else f"{v:.3f}")
        lines.append(f"| {label} | | | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("models", nargs="+")
    ap.add_argument("--report")
    args = ap.parse_args()
    entries = kept_entries(args.data_dir)
    x, y, groups, conditions = train.eval_set(args.data_dir, entries, 40, WINDOWS_PER_STREAM)
    by_group = {e["group"]: e for e in entries}
    rows = [f"{by_group[g]['class']}: {row_name(by_group[g])}" for g in groups]
    noise = noise_windows(np.random.default_rng(41))
    report = {}
    for path in args.models:
        t = load(path)
        p = np.stack([voicenet.reference_forward(t, w) for w in x])
        said = train.verdicts(p)
        noise_said = train.verdicts(np.stack([voicenet.reference_forward(t, w) for w in noise]))
        score = np.log(p[:, 0] + 1e-9) - np.log(p[:, 1] + 1e-9)
        table = {}
        for key in sorted(set(zip(rows, conditions))):
            m = np.array([(r, c) == key for r, c in zip(rows, conditions)])
            table[f"{key[0]} | {key[1]}"] = {
                "windows": int(m.sum()),
                **{v: round(float(np.mean(said[m] == v)), 3) for v in ["human", "unsure", "ai", "none"]}}
        pooled = {}
        for condition in ["packaged", "telephone"]:
            c = np.array(conditions) == condition
            pooled[condition] = {
                "eer": train.equal_error_rate(score[c & (y == 0)], score[c & (y == 1)]),
                "human_called_ai": float(np.mean(said[c & (y == 0)] == "ai")),
                "machine_called_ai": float(np.mean(said[c & (y == 1)] == "ai")),
                "other_seconds_per_minute_decided":
                    60 * float(np.mean(np.isin(said[c & (y == 2)], ["human", "ai"])))}
        pooled["all"] = {"eer": train.equal_error_rate(score[y == 0], score[y == 1]),
                         "human_called_ai": float(np.mean(said[y == 0] == "ai")),
                         "machine_called_ai": float(np.mean(said[y == 1] == "ai"))}
        # Each source counts once, however many windows it has.
        for cls, verdict in [("human", "ai"), ("human", "human"), ("machine", "ai")]:
            shares = [r[verdict] for k, r in table.items() if k.startswith(cls + ":")]
            pooled[f"{cls} sources, mean share read {verdict}"] = float(np.mean(shares))
            pooled[f"{cls} sources, worst share read {verdict}"] = float(
                max(shares) if verdict == "ai" and cls == "human" else min(shares))
        pooled["steady noise seconds per minute decided"] = \
            60 * float(np.mean(np.isin(noise_said, ["human", "ai"])))
        report[path] = {"rows": table, "pooled": pooled}

        print(f"\n## {path}\n")
        print("| source | condition | windows | human | unsure | AI | no voice |")
        print("|---|---|---|---|---|---|---|")
        for key, r in table.items():
            name, condition = key.split(" | ")
            print(f"| {name} | {condition} | {r['windows']} | {r['human']:.2f} | "
                  f"{r['unsure']:.2f} | {r['ai']:.2f} | {r['none']:.2f} |")
        print()
        for k, v in pooled.items():
            print(f"- {k}: {v}")
    if len(report) > 1:
        print("\n" + comparison(report))
    if args.report:
        with open(args.report, "w") as fh:
            json.dump(report, fh, indent=1)


if __name__ == "__main__":
    main()
