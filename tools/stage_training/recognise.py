"""PocketSphinx as the attacker: word error rates of WAV files against their transcripts.

Closed vocabulary: the attacker knows which sentences may be said, and decodes with a bigram
model of exactly those sentences and a dictionary of only their words. Open vocabulary: the
US-English model's own language model and dictionary."""
import math
import os
import subprocess
import tempfile
from collections import Counter

MODEL = "/usr/share/pocketsphinx/model/en-us"
HMM = os.path.join(MODEL, "en-us")
OPEN_LM = os.path.join(MODEL, "en-us.lm.bin")
DICT = os.path.join(MODEL, "cmudict-en-us.dict")


def bigram_arpa(sentences, path, discount=0.5):
    """A backed-off bigram model with absolute discounting, in ARPA text form."""
    unigrams, bigrams = Counter(), Counter()
    for s in sentences:
        words = ["<s>"] + s.split() + ["</s>"]
        unigrams.update(words)
        bigrams.update(zip(words, words[1:]))
    total = sum(c for w, c in unigrams.items() if w != "<s>")
    p_uni = {w: (c / total if w != "<s>" else 0.0) for w, c in unigrams.items()}
    follow = Counter(v for v, _ in bigrams)
    types = Counter(v for v, _ in bigrams.keys())
    backoff = {}
    for v in unigrams:
        if follow[v] == 0:
            backoff[v] = 0.0
            continue
        seen = sum(p_uni[w] for (a, w) in bigrams if a == v)
        backoff[v] = math.log10(max(discount * types[v] / follow[v], 1e-9) / max(1 - seen, 1e-9))
    with open(path, "w") as f:
        f.write(f"\\data\\\nngram 1={len(unigrams)}\nngram 2={len(bigrams)}\n\n\\1-grams:\n")
        for w in sorted(unigrams):
            p = -99.0 if w == "<s>" else math.log10(p_uni[w])
            f.write(f"{p:.6f} {w} {backoff[w]:.6f}\n")
        f.write("\n\\2-grams:\n")
        for (v, w), c in sorted(bigrams.items()):
            f.write(f"{math.log10((c - discount) / follow[v]):.6f} {v} {w}\n")
        f.write("\n\\end\\\n")


def sub_dictionary(words, path):
    wanted = set(words)
    with open(DICT) as src, open(path, "w") as out:
        for line in src:
            if line.split()[0].split("(")[0] in wanted:
                out.write(line)


def decode(wavs, lm, dictionary, jobs=2):
    """Hypotheses (lists of words) of every WAV (16 kHz mono, any format sox reads)."""
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for i, wav in enumerate(wavs):
            name = f"u{i:05d}"
            subprocess.run(["sox", "-V1", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                            os.path.join(tmp, name + ".raw")], check=True)
            names.append(name)
        parts = [names[i::jobs] for i in range(jobs)]
        procs = []
        for j, part in enumerate(parts):
            if not part:
                continue
            ctl = os.path.join(tmp, f"ctl{j}")
            with open(ctl, "w") as f:
                f.write("\n".join(part) + "\n")
            procs.append(subprocess.Popen(
                ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", tmp, "-cepext", ".raw",
                 "-ctl", ctl, "-hyp", os.path.join(tmp, f"hyp{j}"), "-hmm", HMM, "-lm", lm,
                 "-dict", dictionary, "-logfn", os.devnull],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for p in procs:
            if p.wait() != 0:
                raise RuntimeError("pocketsphinx_batch failed")
        hyps = {}
        for j in range(len(procs)):
            with open(os.path.join(tmp, f"hyp{j}")) as f:
                for line in f:
                    text, _, tail = line.rstrip().rpartition("(")
                    hyps[tail.split()[0]] = [w.split("(")[0] for w in text.split()
                                             if not w.startswith("<") and not w.startswith("[")]
        return [hyps.get(n, []) for n in names]


def errors(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
    return d[len(hyp)]


def wer(refs, hyps):
    return sum(errors(r.split(), h) for r, h in zip(refs, hyps)) / sum(len(r.split()) for r in refs)


class Recogniser:
    """Closed- and open-vocabulary decoding of one fixed sentence set."""

    def __init__(self, sentences, workdir):
        self.lm = os.path.join(workdir, "closed.arpa")
        self.dict = os.path.join(workdir, "closed.dict")
        bigram_arpa(sentences, self.lm)
        sub_dictionary({w for s in sentences for w in s.split()}, self.dict)

    def closed(self, wavs, jobs=2):
        return decode(wavs, self.lm, self.dict, jobs)

    @staticmethod
    def open(wavs, jobs=2):
        return decode(wavs, OPEN_LM, DICT, jobs)
