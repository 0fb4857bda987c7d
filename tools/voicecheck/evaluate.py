#!/usr/bin/python3
"""Leave-one-group-out evaluation of the Voice Check network: trains one network per fold with
that fold's streams left out (train.py holdout) and prints the table of results.

  evaluate.py DATA_DIR REPORT_DIR [--steps S] [--slots N] [--only NAME,...]

Folds: each whole synthesis method; two sets of single synthesiser voices (their siblings of
the same engine stay in training); and whole recorded packages, so every speaker in them and
their vocoded copies are unseen. Each fold runs single-threaded; N folds run side by side."""
import argparse
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


def folds(manifest):
    out = []
    for method in ["espeak-ng", "flite", "festival", "freetts", "griffin-lim", "griffin-lim-mel",
                   "sptk-mlsa", "codec2"]:
        out.append((f"method {method}", f"method={method}"))
    out.append(("voices A", "voice=espeak-en+f3,flite-awb,festival-ked_diphone,freetts-kevin"))
    out.append(("voices B", "voice=espeak-de,flite-slt,festival-cmu_us_slt_arctic_hts,"
                            "espeak-en-us+klatt"))
    packages = {}
    for e in manifest:
        if e["class"] == "human":
            family = e["group"].split("-")[0]
            family = {"ktuberling": "klettres", "gcin": "hedgewars"}.get(family, family)
            packages.setdefault(family, set()).add(e["speaker"])
    for family, speakers in sorted(packages.items()):
        label = {"klettres": "klettres + ktuberling", "hedgewars": "hedgewars + gcin"}.get(
            family, family)
        out.append((f"speakers {label}", "speaker=" + ",".join(sorted(speakers))))
    return out


def run(data_dir, report_dir, name, spec, steps):
    report = os.path.join(report_dir, name.replace(" ", "_").replace("+", "") + ".json")
    if not os.path.exists(report):
        with open(report + ".log", "w") as log:
            subprocess.run([sys.executable, os.path.join(HERE, "train.py"), data_dir, "holdout",
                            spec, "--steps", str(steps), "--threads", "1", "--report",
                            report], stdout=log, stderr=subprocess.STDOUT,
                           env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    return name, report


def fmt(v):
    return "–" if v is None else f"{v:.3f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("report_dir")
    ap.add_argument("--steps", type=int, default=3000)
    ap.add_argument("--slots", type=int, default=3)
    ap.add_argument("--only")
    args = ap.parse_args()
    os.makedirs(args.report_dir, exist_ok=True)
    with open(os.path.join(args.data_dir, "corpus", "manifest.json")) as fh:
        manifest = json.load(fh)
    todo = folds(manifest)
    if args.only:
        wanted = set(args.only.split(","))
        todo = [f for f in todo if f[0] in wanted]
    with ThreadPoolExecutor(args.slots) as pool:
        done = list(pool.map(lambda f: run(args.data_dir, args.report_dir, f[0], f[1],
                                           args.steps), todo))
    by_group = {e["group"]: e for e in manifest}
    print("| fold left out | windows | left-out streams right | reference humans right | "
          "machine right | EER human/machine | confidently wrong |")
    print("|---|---|---|---|---|---|---|")
    for (name, spec), (_, path) in zip(todo, done):
        if not os.path.exists(path):
            print(f"| {name} | failed | | | | | |")
            continue
        with open(path) as fh:
            r = json.load(fh)
        field, values = spec.split("=", 1)
        values = set(values.split(","))
        target = [g for g in r["per_group"] if by_group[g][field] in values]
        others = [g for g in r["per_group"] if g not in target and by_group[g]["class"] == "human"]

        def mean(groups):
            return None if not groups else sum(r["per_group"][g]["accuracy"]
                                               for g in groups) / len(groups)
        pc = r.get("per_class", {})
        print(f"| {name} | {r['windows']} | {fmt(mean(target))} | {fmt(mean(others))} | "
              f"{fmt(pc.get('machine'))} | {fmt(r['eer_human_vs_machine'])} | "
              f"{fmt(r['confident_wrong'])} |")


if __name__ == "__main__":
    main()
