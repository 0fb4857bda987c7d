/*
 * Checks a mixed-radix FFT against a direct double-precision DFT, and checks which lengths its
 * constructor refuses. The forward pass is tested as given. The inverse pass is tested by swapping
 * the real and imaginary arrays, with no separate inverse call. Lengths are split into factors of
 * 2 and 5, and the rejection cases show that any other factor throws.
 */
#include "engine/stage/MixedRadixFft.h"
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

using vvx::engine::MixedRadixFft;

namespace {

// X[k] = sum over n of x[n]·e^(sign·2πi·k·n/N) in double precision.
void dft(const std::vector<float>& re, const std::vector<float>& im, int sign, std::size_t k,
         double& outRe, double& outIm) {
    const std::size_t n = re.size();
    outRe = outIm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Reducing k·i modulo n keeps the angle within one turn, so cos and sin stay accurate for
        // large k·i.
        const double a =
            sign * 2 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n);
        const double r = re[i], m = im[i];
        outRe += r * std::cos(a) - m * std::sin(a);
        outIm += r * std::sin(a) + m * std::cos(a);
    }
}

} // namespace

// Every pass kind and their orders: lengths of one factor, of several, and the stage's 200;
// forward with the parts as given, inverse with them swapped, both against the definition.
TEST(MixedRadixFft, MatchesTheDefinitionForwardAndInverse) {
    for (const int n : {2, 4, 5, 8, 10, 16, 20, 25, 40, 50, 125, 200, 400}) {
        // Each length gets its own seed, so the lengths do not share noise, and every run sees the
        // same data.
        std::uint64_t state = 7 + static_cast<std::uint64_t>(n);
        const std::vector<float> re =
            vvx::engine::gaussianNoise(static_cast<std::size_t>(n), state);
        const std::vector<float> im =
            vvx::engine::gaussianNoise(static_cast<std::size_t>(n), state);
        MixedRadixFft fft(n);
        for (const int sign : {-1, 1}) {
            // Passing the imaginary array as the real one computes the transform with the opposite
            // sign. The outputs land back swapped, so r and i hold the unscaled inverse, which is
            // compared with the sign +1 definition.
            std::vector<float> r = re, i = im;
            if (sign < 0)
                fft.forward(r.data(), i.data());
            else
                fft.forward(i.data(), r.data());
            // Error grows with length: n = 200 gives 2e-6·14.14·7.64 + 1e-6 ≈ 2.17e-4, and n = 2
            // gives about 3.8e-6.
            const double tolerance = 2e-6 * std::sqrt(n) * std::log2(n) + 1e-6;
            for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                double wantRe = 0, wantIm = 0;
                dft(re, im, sign, k, wantRe, wantIm);
                ASSERT_NEAR(r[k], wantRe, tolerance) << "length " << n << " sign " << sign;
                ASSERT_NEAR(i[k], wantIm, tolerance) << "length " << n << " sign " << sign;
            }
        }
    }
}

TEST(MixedRadixFft, RefusesLengthsItCannotSplit) {
    // Below 2 or with a factor 3 or 7 (12 = 4·3, 49 = 7·7), each must throw std::invalid_argument.
    for (const int n : {-4, 0, 1, 3, 7, 12, 30, 49})
        EXPECT_THROW(MixedRadixFft{n}, std::invalid_argument) << n;
}
