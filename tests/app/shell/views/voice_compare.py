#!/usr/bin/python3
"""Compares what an application records from "Veilvox_Mic" with the microphone itself.

Usage: voice_compare.py pass-through|protected MICROPHONE.raw VEILVOX_MIC.raw
Both files hold mono float32 at 48 kHz, recorded side by side. The virtual microphone is cut
into pieces of 50 ms; each piece that carries voice is matched against the microphone within 3 s
either way (the recorders start apart, pass-through starts when the recording does, and a loaded
machine delays and drops audio), and the upper quartile of the pieces' best normalised
correlations tells how much of the waveform is left as it was. A live path on a starved machine
loses or delays a few milliseconds every few tens of them (the server's or the backlog's catching
up); each such glitch only lowers the piece it falls in, and pieces this short leave most of the
voice between glitches whole. Pass-through must be the voice as it is (measured: 1.000, also
with the machine loaded five threads a core). Protection must keep the voice as loud while
changing its waveform: at the Balanced level the change carries about a tenth of the voice's
energy (measured: upper quartile 0.947 to 0.954, median 0.93).
"""
import sys

import numpy as np

RATE = 48000
BLOCK = RATE // 4
PIECE = RATE // 20
REACH = 3 * RATE
NEAR = RATE // 10


def best_match(block, segment):
    """Where in segment block fits best, and how well (normalised correlation)."""
    size = 1 << int(np.ceil(np.log2(len(segment) + len(block))))
    corr = np.fft.irfft(np.fft.rfft(segment, size) * np.conj(np.fft.rfft(block, size)), size)
    corr = corr[: len(segment) - len(block) + 1]
    energy = np.cumsum(np.concatenate([[0.0], segment * segment]))
    window = energy[len(block):] - energy[: len(energy) - len(block)]
    norm = np.sqrt(window * np.sum(block * block)) + 1e-12
    score = np.abs(corr) / norm
    at = int(np.argmax(score))
    return at, float(score[at])


def rms(v):
    return float(np.sqrt(np.mean(v * v))) if len(v) else 0.0


def piece_scores(x, y):
    """Each voiced piece's best correlation: a quarter-second block is found within REACH, its
    pieces within NEAR of where the block lies (a search over all of REACH for every piece
    would take long on a busy machine)."""
    scores = []
    for start in range(RATE, len(y) - BLOCK, BLOCK):  # past the first second
        pieces = [p for p in range(start, start + BLOCK, PIECE) if rms(y[p : p + PIECE]) >= 0.02]
        if not pieces:
            continue
        low = max(0, start - REACH)
        segment = x[low : start + BLOCK + REACH]
        if len(segment) < BLOCK:
            continue
        lag = low + best_match(y[start : start + BLOCK], segment)[0] - start
        for p in pieces:
            near = x[max(0, p + lag - NEAR) : p + lag + PIECE + NEAR]
            if len(near) >= PIECE:
                scores.append(best_match(y[p : p + PIECE], near)[1])
    return scores


def main():
    check, mic_path, virtual_path = sys.argv[1:4]
    x = np.fromfile(mic_path, dtype=np.float32).astype(np.float64)
    y = np.fromfile(virtual_path, dtype=np.float32).astype(np.float64)
    scores = piece_scores(x, y)
    level_x, level_y = rms(x[RATE:]), rms(y[RATE:])
    upper = float(np.percentile(scores, 75)) if scores else 0.0
    print(f"{check}: microphone rms {level_x:.4f}, Veilvox_Mic rms {level_y:.4f}, "
          f"piece correlation {upper:.3f} (upper quartile) over {len(scores)} voiced pieces")
    if level_x < 0.01 or len(scores) < 20:
        return 1
    if check == "pass-through":
        return 0 if upper > 0.99 and level_y > 0.5 * level_x else 1
    return 0 if upper < 0.985 and level_y > 0.5 * level_x else 1


if __name__ == "__main__":
    sys.exit(main())
