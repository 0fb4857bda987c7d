#!/usr/bin/env python3
"""Independent reference for the engine's generator: prints the golden values that
RandomTest.cpp checks. Written from the algorithm's definition, not from the C++ code."""
import math
import struct

M = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15


def mix(z):
    y = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    return ((y ^ (y >> 27)) * 0x94D049BB133111EB) & M


def uniform(z):
    return struct.unpack("f", struct.pack("f", (mix(z) >> 40) * 2.0**-24))[0]


def integer(z):
    x = mix(z)
    return x ^ (x >> 31)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def gaussian(n, s):
    out = []
    for i in range(0, n, 2):
        u1 = max(uniform((s + GAMMA) & M), 1e-12)
        s = (s + 2 * GAMMA) & M
        u2 = uniform(s)
        r = math.sqrt(-2 * math.log(u1))
        t = 2 * math.pi * u2
        out.append(f32(r * math.cos(t)))
        if i + 1 < n:
            out.append(f32(r * math.sin(t)))
    return out, s


if __name__ == "__main__":
    for seed in (0, 42, 0xDEADBEEFCAFEF00D):
        values, state = gaussian(5, seed)
        print(f"seed {seed:#x}: state {state:#x}")
        print("  values", ", ".join(f"{v!r}f" for v in values))
    print("uniform(1)", repr(uniform(1)), "integer(1)", hex(integer(1)))
