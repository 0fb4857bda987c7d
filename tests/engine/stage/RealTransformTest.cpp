#include "engine/stage/RealTransform.h"
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using vvx::engine::RealTransform;

// The folded transform against a plain DFT in double precision, bin by bin, and back again to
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
