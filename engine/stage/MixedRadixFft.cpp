/*
 * Runs a complex FFT whose length has no prime factors but 2 and 5, as a chain of Stockham passes,
 * each a decimation in frequency by 4, 2 or 5. The constructor factors the length and records each
 * pass's radix, span, stride and offset into one shared twiddle table. forward then runs the
 * passes in order, alternating between the caller's arrays and the work buffers, and copies the
 * result back if the last pass left it in the work buffers.
 */
#include "engine/stage/MixedRadixFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vvx::engine {

namespace {

// Each pass reads x[q + stride·(p + t·m)] and writes y[q + stride·(radix·p + u)], for the
// m = span / radix sub-transforms p, the radix's inputs t and outputs u, and q < stride: a
// decimation in frequency that leaves its output in order. A pass never writes what it reads.

// The output u of sub-transform p, turned by its twiddle w.
inline void put(float* yr, float* yi, std::size_t at, float br, float bi, float wr, float wi) {
    // The complex product (br + i·bi)·(wr + i·wi), stored at position at.
    yr[at] = br * wr - bi * wi;
    yi[at] = br * wi + bi * wr;
}

// The two-point butterfly: output 0 is a + b, output 1 is (a - b) turned by the twiddle for u = 1,
// which is wr[p] because a radix-2 pass stores one twiddle per p.
void radix2(std::size_t m, std::size_t s, const float* wr, const float* wi,
            const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
            float* __restrict yi) {
    for (std::size_t p = 0; p < m; ++p) {
        // Inputs t = 0, 1 sit m blocks of s apart, and outputs land in adjacent blocks. For
        // example, with m = 25 and s = 4, p = 3 reads blocks 3 and 28 and writes blocks 6 and 7.
        const std::size_t i0 = s * p, i1 = s * (p + m), o0 = s * 2 * p, o1 = o0 + s;
        const float w = wr[p], v = wi[p];
        for (std::size_t q = 0; q < s; ++q) {
            const float ar = xr[i0 + q], ai = xi[i0 + q], br = xr[i1 + q], bi = xi[i1 + q];
            yr[o0 + q] = ar + br;
            yi[o0 + q] = ai + bi;
            put(yr, yi, o1 + q, ar - br, ai - bi, w, v);
        }
    }
}

// Twiddles are stored three per p, for u = 1 to 3, in the order the constructor pushes them, so
// twiddle (p, u) is at 3p + u - 1.
void radix4(std::size_t m, std::size_t s, const float* wr, const float* wi,
            const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
            float* __restrict yi) {
    for (std::size_t p = 0; p < m; ++p) {
        const float w1 = wr[3 * p], w2 = wr[3 * p + 1], w3 = wr[3 * p + 2];
        const float v1 = wi[3 * p], v2 = wi[3 * p + 1], v3 = wi[3 * p + 2];
        const std::size_t i0 = s * p, i1 = s * (p + m), i2 = s * (p + 2 * m), i3 = s * (p + 3 * m);
        const std::size_t o = s * 4 * p;
        for (std::size_t q = 0; q < s; ++q) {
            // t0 and t1 combine inputs 0 and 2, and t2 and t3 combine inputs 1 and 3. The fourth
            // root of unity is -i, so only sums, differences and swaps of parts are needed.
            const float t0r = xr[i0 + q] + xr[i2 + q], t0i = xi[i0 + q] + xi[i2 + q];
            const float t1r = xr[i0 + q] - xr[i2 + q], t1i = xi[i0 + q] - xi[i2 + q];
            const float t2r = xr[i1 + q] + xr[i3 + q], t2i = xi[i1 + q] + xi[i3 + q];
            const float t3r = xr[i1 + q] - xr[i3 + q], t3i = xi[i1 + q] - xi[i3 + q];
            yr[o + q] = t0r + t2r;
            yi[o + q] = t0i + t2i;
            // b1 = t1 - i·t3, b2 = t0 - t2, b3 = t1 + i·t3
            put(yr, yi, o + s + q, t1r + t3i, t1i - t3r, w1, v1);
            put(yr, yi, o + 2 * s + q, t0r - t2r, t0i - t2i, w2, v2);
            put(yr, yi, o + 3 * s + q, t1r - t3i, t1i + t3r, w3, v3);
        }
    }
}

// Twiddles are stored four per p, at 4p + u - 1. Inputs 1 and 4 share a cosine, as do inputs 2 and
// 3, so each output needs only two multiplications per part.
void radix5(std::size_t m, std::size_t s, const float* wr, const float* wi,
            const float* __restrict xr, const float* __restrict xi, float* __restrict yr,
            float* __restrict yi) {
    // cos and sin of 2π/5 and 4π/5: e^(-2πi·u/5) = cos - i·sin.
    constexpr float c1 = 0.309016994374947424f, c2 = -0.809016994374947424f;
    constexpr float s1 = 0.951056516295153572f, s2 = 0.587785252292473129f;
    for (std::size_t p = 0; p < m; ++p) {
        const float w1 = wr[4 * p], w2 = wr[4 * p + 1], w3 = wr[4 * p + 2], w4 = wr[4 * p + 3];
        const float v1 = wi[4 * p], v2 = wi[4 * p + 1], v3 = wi[4 * p + 2], v4 = wi[4 * p + 3];
        const std::size_t i0 = s * p, i1 = s * (p + m), i2 = s * (p + 2 * m);
        const std::size_t i3 = s * (p + 3 * m), i4 = s * (p + 4 * m), o = s * 5 * p;
        for (std::size_t q = 0; q < s; ++q) {
            const float a0r = xr[i0 + q], a0i = xi[i0 + q];
            // Sums and differences of the inputs that share a cosine.
            const float a1r = xr[i1 + q] + xr[i4 + q], a1i = xi[i1 + q] + xi[i4 + q];
            const float d1r = xr[i1 + q] - xr[i4 + q], d1i = xi[i1 + q] - xi[i4 + q];
            const float a2r = xr[i2 + q] + xr[i3 + q], a2i = xi[i2 + q] + xi[i3 + q];
            const float d2r = xr[i2 + q] - xr[i3 + q], d2i = xi[i2 + q] - xi[i3 + q];
            // Outputs 1 and 4: a0 + c1·A1 + c2·A2 ∓ i·(s1·D1 + s2·D2); 2 and 3 likewise with
            // c2·A1 + c1·A2 and s2·D1 - s1·D2 (-i·(x + iy) = y - ix).
            const float e1r = a0r + c1 * a1r + c2 * a2r, e1i = a0i + c1 * a1i + c2 * a2i;
            const float e2r = a0r + c2 * a1r + c1 * a2r, e2i = a0i + c2 * a1i + c1 * a2i;
            const float f1r = s1 * d1r + s2 * d2r, f1i = s1 * d1i + s2 * d2i;
            const float f2r = s2 * d1r - s1 * d2r, f2i = s2 * d1i - s1 * d2i;
            // Output 0 is the plain sum and is not turned, because the twiddle for u = 0 is 1 and
            // the constructor stores none for it.
            yr[o + q] = a0r + a1r + a2r;
            yi[o + q] = a0i + a1i + a2i;
            put(yr, yi, o + s + q, e1r + f1i, e1i - f1r, w1, v1);
            put(yr, yi, o + 2 * s + q, e2r + f2i, e2i - f2r, w2, v2);
            put(yr, yi, o + 3 * s + q, e2r - f2i, e2i + f2r, w3, v3);
            put(yr, yi, o + 4 * s + q, e1r - f1i, e1i + f1r, w4, v4);
        }
    }
}

} // namespace

MixedRadixFft::MixedRadixFft(int size) : size_(size) {
    // Lengths 0, 1 and negative lengths all stop here, before any table is built.
    if (size < 2) throw std::invalid_argument("FFT length below 2");
    int left = size, span = size, stride = 1;
    while (left > 1) {
        // Picks 4 before 2 so that powers of two take fewer passes, and 5 only when no factor of 2
        // is left. For 200 this gives passes of 4, 2, 5 and 5.
        const int radix = left % 4 == 0 ? 4 : left % 2 == 0 ? 2 : left % 5 == 0 ? 5 : 0;
        // For example, 6 yields a radix 2 pass, then left = 3 matches no radix and throws.
        if (radix == 0) throw std::invalid_argument("FFT length with a factor other than 2 or 5");
        // The pass's twiddle offset is the table's size before its own entries are pushed, so all
        // passes share one table. For 200 the offsets are 0, 150, 175 and 195, for 199 entries in
        // total.
        passes_.push_back({radix, span, stride, twiddleRe_.size()});
        const int m = span / radix;
        for (int p = 0; p < m; ++p)
            for (int u = 1; u < radix; ++u) {
                // The angle is computed in double and rounded to float only once it is stored. For
                // example, the first pass of 200 gets -2π/200 for p = 1 and u = 1.
                const double a = -2.0 * std::numbers::pi * p * u / span;
                twiddleRe_.push_back(static_cast<float>(std::cos(a)));
                twiddleIm_.push_back(static_cast<float>(std::sin(a)));
            }
        left /= radix;
        // The next pass splits the m-point sub-transforms, with radix times as many running side
        // by side, so span·stride stays equal to size throughout.
        span = m;
        stride *= radix;
    }
    // Buffers are sized once here, so forward allocates nothing.
    workRe_.assign(static_cast<std::size_t>(size), 0.0f);
    workIm_.assign(static_cast<std::size_t>(size), 0.0f);
}

void MixedRadixFft::forward(float* re, float* im) {
    // Each pass reads from x and writes to y. They start as the caller's arrays and the work
    // buffers.
    float *xr = re, *xi = im, *yr = workRe_.data(), *yi = workIm_.data();
    for (const Pass& pass : passes_) {
        const auto m = static_cast<std::size_t>(pass.span / pass.radix);
        const auto s = static_cast<std::size_t>(pass.stride);
        const float* wr = twiddleRe_.data() + pass.twiddles;
        const float* wi = twiddleIm_.data() + pass.twiddles;
        switch (pass.radix) {
        case 2:
            radix2(m, s, wr, wi, xr, xi, yr, yi);
            break;
        case 4:
            radix4(m, s, wr, wi, xr, xi, yr, yi);
            break;
        // Only 2, 4 and 5 are ever stored as a radix, so the default case is radix 5.
        default:
            radix5(m, s, wr, wi, xr, xi, yr, yi);
            break;
        }
        // This pass's output becomes the next pass's input, and the old input becomes free to
        // overwrite.
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    // After an even number of passes the result is back in re and im. For 200, with four passes,
    // nothing is copied. For 40, the passes are 4, 2 and 5, so the result sits in the work buffers
    // and is copied.
    if (xr != re) {
        std::copy(xr, xr + size_, re);
        std::copy(xi, xi + size_, im);
    }
}

} // namespace vvx::engine
