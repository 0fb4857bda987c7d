#include "engine/stage/RealTransform.h"
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using vvx::engine::RealTransform;

// The transform against a plain DFT in double precision, bin by bin, and back again to
// the samples it started from.
TEST(RealTransform, MatchesTheDefinitionAndInvertsExactly) {
    constexpr int n = RealTransform::kSize, bins = RealTransform::kBins;
    std::uint64_t state = 23;
    const std::vector<float> x = vvx::engine::gaussianNoise(n, state);
    RealTransform transform;
    std::vector<float> spectrum(RealTransform::kSpectrum), back(n);
    transform.forward(x.data(), spectrum.data());
    for (int k = 0; k < bins; ++k) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * ((k * i) % n) / n;
            re += double{x[static_cast<std::size_t>(i)]} * std::cos(a);
            im -= double{x[static_cast<std::size_t>(i)]} * std::sin(a);
        }
        ASSERT_NEAR(spectrum[static_cast<std::size_t>(k)], re, 1e-4) << "bin " << k;
        ASSERT_NEAR(spectrum[static_cast<std::size_t>(bins + k)], im, 1e-4) << "bin " << k;
    }
    transform.inverse(spectrum.data(), back.data());
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(back[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-5)
            << "sample " << i;
}

// Resynthesis hands the inverse spectra no real signal has (changed phases, bins 0 and 200 with
// imaginary parts): it is the real inverse DFT of bins 0-200, y[n] = (X0 + (-1)^n·X200 +
// 2·sum of Re(X[k]·e^(2πi·k·n/400))) / 400, the imaginary parts of bins 0 and 200 unused.
TEST(RealTransform, InverseOfAnySpectrumIsTheRealInverseDft) {
    constexpr int n = RealTransform::kSize, bins = RealTransform::kBins;
    std::uint64_t state = 41;
    const std::vector<float> spectrum = vvx::engine::gaussianNoise(RealTransform::kSpectrum, state);
    RealTransform transform;
    std::vector<float> y(n);
    transform.inverse(spectrum.data(), y.data());
    for (int i = 0; i < n; ++i) {
        double sum = double{spectrum[0]} + (i % 2 == 0 ? 1.0 : -1.0) * double{spectrum[bins - 1]};
        for (int k = 1; k < bins - 1; ++k) {
            const double a = 2 * std::numbers::pi * ((k * i) % n) / n;
            sum += 2 * (double{spectrum[static_cast<std::size_t>(k)]} * std::cos(a) -
                        double{spectrum[static_cast<std::size_t>(bins + k)]} * std::sin(a));
        }
        ASSERT_NEAR(y[static_cast<std::size_t>(i)], sum / n, 1e-6) << "sample " << i;
    }
}
