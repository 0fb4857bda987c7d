#!/usr/bin/python3
"""Efficacy of the shipped reshaping stage: a few sentences spoken by a TTS voice the stage was
never trained on, protected at Very Strong by vvx_protect_wav, must leave PocketSphinx's
closed-vocabulary recogniser (a bigram model of the candidate sentences) far worse than on the
clean speech, while STOI against the clean speech stays above the intelligibility goal; and an
attacker's cheapest counter-measure, the STFT magnitude averaged over 7 frames (70 ms), must not
give the recogniser back more than the shipped parameters do.

  stage_efficacy.py VVX_PROTECT_WAV"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.join(HERE, "..", "..", "tools", "stage_training")
sys.path.insert(0, TRAINING)
import countermeasures  # noqa: E402
import recognise  # noqa: E402
from wav import read_wav  # noqa: E402
from stoi import stoi  # noqa: E402

SENTENCES_SPOKEN = 6
MIN_WER_RISE = 0.50    # closed-vocabulary WER, protected minus clean
MIN_STOI = 0.75        # the intelligibility goal at Very Strong
MIN_SMOOTHED_WER_RISE = 0.10  # after the 7-frame magnitude mean: the shipped stage gives 17 points


def write_wav(path, samples):
    """16-bit PCM, what PocketSphinx's input conversion reads like any other WAV."""
    pcm = np.clip(np.round(np.asarray(samples) * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(16000)
        f.writeframes(pcm.tobytes())


def check_stoi_reference(clean):
    """STOI itself: 1 for the clean speech, lower the more white noise is added, and nearly
    insensitive to a change of gain."""
    rng = np.random.default_rng(5)
    noise = rng.standard_normal(len(clean))
    noise *= np.sqrt(np.mean(clean ** 2) / np.mean(noise ** 2))
    scores = [stoi(clean, clean + noise * 10 ** (-snr / 20), 16000) for snr in (20, 5, -5)]
    assert abs(stoi(clean, clean, 16000) - 1.0) < 1e-9, "STOI of clean speech is not 1"
    assert abs(stoi(clean, 0.25 * clean, 16000) - 1.0) < 1e-6, "STOI depends on gain"
    assert scores[0] > scores[1] > scores[2], f"STOI does not fall with the noise: {scores}"


def main(protect):
    with open(os.path.join(TRAINING, "sentences_heldout.txt")) as f:
        sentences = [line.strip() for line in f if line.strip()]
    spoken = sentences[:SENTENCES_SPOKEN]
    with tempfile.TemporaryDirectory() as tmp:
        clean_wavs, protected_wavs, smoothed_wavs = [], [], []
        for i, text in enumerate(spoken):
            clean = os.path.join(tmp, f"clean{i}.wav")
            raw = os.path.join(tmp, f"raw{i}.wav")
            subprocess.run(["flite", "-voice", "slt", "-t", text, "-o", raw], check=True)
            subprocess.run(["sox", "-V1", raw, "-r", "16000", "-c", "1", "-e", "floating-point",
                            "-b", "32", clean, "norm", "-1"], check=True)
            protected = os.path.join(tmp, f"protected{i}.wav")
            subprocess.run([protect, clean, protected, "--level", "very-strong"], check=True,
                           stdout=subprocess.DEVNULL)
            smoothed = os.path.join(tmp, f"smoothed{i}.wav")
            write_wav(smoothed, countermeasures.smooth(read_wav(protected)[0], 7))
            clean_wavs.append(clean)
            protected_wavs.append(protected)
            smoothed_wavs.append(smoothed)

        first, _ = read_wav(clean_wavs[0])
        check_stoi_reference(first)
        rec = recognise.Recogniser(sentences, tmp)
        clean_wer = recognise.wer(spoken, rec.closed(clean_wavs))
        protected_wer = recognise.wer(spoken, rec.closed(protected_wavs))
        smoothed_wer = recognise.wer(spoken, rec.closed(smoothed_wavs))
        scores = [stoi(read_wav(c)[0], read_wav(p)[0], 16000)
                  for c, p in zip(clean_wavs, protected_wavs)]
        intelligibility = float(np.mean(scores))
        print(f"closed-vocabulary WER: clean {100 * clean_wer:.0f} %, very strong "
              f"{100 * protected_wer:.0f} %, very strong smoothed over 7 frames "
              f"{100 * smoothed_wer:.0f} %; STOI {intelligibility:.3f}")
        failures = []
        if protected_wer - clean_wer < MIN_WER_RISE:
            failures.append(f"WER rose by {100 * (protected_wer - clean_wer):.0f} points, "
                            f"want at least {100 * MIN_WER_RISE:.0f}")
        if smoothed_wer - clean_wer < MIN_SMOOTHED_WER_RISE:
            failures.append(f"after the 7-frame magnitude mean WER rose by "
                            f"{100 * (smoothed_wer - clean_wer):.0f} points, want at least "
                            f"{100 * MIN_SMOOTHED_WER_RISE:.0f}")
        if intelligibility < MIN_STOI:
            failures.append(f"STOI {intelligibility:.3f} is below {MIN_STOI}")
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
