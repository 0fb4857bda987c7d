#!/usr/bin/python3
"""Synthesises the speech the reshaping stage is trained and judged on, with every English TTS
voice Debian offers, as 16 kHz mono float WAVs plus a transcript list.

Training and held-out material never share a voice or a sentence: training reads sentences cut
from the licence texts Debian ships (plenty of varied English) with espeak-ng, flite and
festival voices; the held-out set reads sentences_heldout.txt with voices kept out of training.

  corpus.py train OUT_DIR [--count N]
  corpus.py heldout OUT_DIR
OUT_DIR gets NNNN-VOICE.wav and transcripts.tsv (file, voice, text)."""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile


HERE = os.path.dirname(os.path.abspath(__file__))
DICT = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"

# name -> command template writing {wav} from {text}
TRAIN_VOICES = {
    "esp-m1": ["espeak-ng", "-v", "en-us+m1", "-w", "{wav}", "{text}"],
    "esp-m3": ["espeak-ng", "-v", "en-us+m3", "-w", "{wav}", "{text}"],
    "esp-m7": ["espeak-ng", "-v", "en-us+m7", "-w", "{wav}", "{text}"],
    "esp-f2": ["espeak-ng", "-v", "en-us+f2", "-w", "{wav}", "{text}"],
    "esp-f4": ["espeak-ng", "-v", "en-us+f4", "-w", "{wav}", "{text}"],
    "esp-gb": ["espeak-ng", "-v", "en-gb+m4", "-s", "150", "-w", "{wav}", "{text}"],
    "flite-kal": ["flite", "-voice", "kal16", "-t", "{text}", "-o", "{wav}"],
    "flite-awb": ["flite", "-voice", "awb", "-t", "{text}", "-o", "{wav}"],
    "fest-ked": ["festival-ked"],
}
HELDOUT_VOICES = {
    "flite-slt": ["flite", "-voice", "slt", "-t", "{text}", "-o", "{wav}"],
    "flite-rms": ["flite", "-voice", "rms", "-t", "{text}", "-o", "{wav}"],
    "fest-kal": ["festival-kal"],
}
FESTIVAL = {"festival-ked": "(voice_ked_diphone)", "festival-kal": "(voice_kal_diphone)"}


def dictionary_words():
    words = set()
    with open(DICT) as f:
        for line in f:
            words.add(line.split()[0].split("(")[0])
    return words


def training_sentences(count, seed):
    known = dictionary_words()
    text = ""
    for name in ("GPL-3", "Apache-2.0", "LGPL-2.1", "GFDL-1.3", "MPL-2.0", "Artistic"):
        with open(os.path.join("/usr/share/common-licenses", name), errors="ignore") as f:
            text += " " + f.read()
    words = [w for w in re.findall(r"[a-z']+", text.lower()) if w in known and len(w) > 0]
    rng = random.Random(seed)
    sentences = []
    for _ in range(count):
        n = rng.randint(6, 14)
        at = rng.randrange(0, len(words) - n)
        sentences.append(" ".join(words[at:at + n]))
    return sentences


def synthesise(command, text, path):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        if command[0] in FESTIVAL:
            subprocess.run(["text2wave", "-eval", FESTIVAL[command[0]], "-o", raw],
                           input=text.encode(), check=True, capture_output=True)
        else:
            subprocess.run([c.replace("{wav}", raw).replace("{text}", text) for c in command],
                           check=True, capture_output=True)
        # 16 kHz mono float, peak at -1 dBFS so every voice arrives at a like level.
        subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32",
                        path, "norm", "-1"], check=True, capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["train", "heldout"])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=600)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.kind == "train":
        sentences = training_sentences(args.count, args.seed)
        voices = TRAIN_VOICES
        jobs = [(i, list(voices)[i % len(voices)], s) for i, s in enumerate(sentences)]
    else:
        with open(os.path.join(HERE, "sentences_heldout.txt")) as f:
            sentences = [line.strip() for line in f if line.strip()]
        voices = HELDOUT_VOICES
        jobs = [(i, v, s) for v in voices for i, s in enumerate(sentences)]
    rows = []
    for i, voice, text in jobs:
        name = f"{i:04d}-{voice}.wav"
        path = os.path.join(args.out, name)
        if not os.path.exists(path):
            synthesise(voices[voice], text, path)
        rows.append(f"{name}\t{voice}\t{text}\n")
    with open(os.path.join(args.out, "transcripts.tsv"), "w") as f:
        f.writelines(rows)
    print(f"{len(rows)} utterances in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
