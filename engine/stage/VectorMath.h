#pragma once
// The element-wise functions of the stage's network over whole arrays: eight lanes at a time
// where the CPU has AVX2 with FMA, the library's functions elsewhere. The vector exponential is
// within a few units in the last place of the library's; a frame calls these on a few hundred
// values, where the library's scalar calls would cost as much as the matrix products.

#include <span>

namespace vvx::engine {

// v <- v / (1 + e^-v)
void siluInPlace(std::span<float> v);
// u[c] <- sigma(z[c]) * silu(z[h + c]) for c < h, with sigma(t) = 1 / (1 + e^-t); z holds 2h.
void gatedUnit(const float* z, int h, float* u);
// v <- tanh(v)
void tanhInPlace(std::span<float> v);
// sines[i] <- sin(angles[i]), cosines[i] <- cos(angles[i]) for i < n; within a few units in the
// last place for angles up to 8192 in magnitude, the library's functions beyond.
void sinCos(const float* angles, int n, float* sines, float* cosines);

} // namespace vvx::engine
