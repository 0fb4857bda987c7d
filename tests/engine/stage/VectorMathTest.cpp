#include "engine/stage/VectorMath.h"
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vvx::engine;

namespace {

// Values across the whole range the network meets and beyond: both saturated ends, where the
// exponential has to be clamped without turning into infinity or NaN, zero, tiny values, and
// Gaussian noise at a few scales; 53 of them, so that the vector lanes leave a tail.
std::vector<float> probes() {
    std::vector<float> v{-1000.0f, -100.0f, -88.5f,  -87.0f, -40.0f, -20.0f, -5.0f,
                         -1.0f,    -1e-3f,  -1e-20f, 0.0f,   1e-20f, 1e-3f,  1.0f,
                         5.0f,     20.0f,   40.0f,   87.0f,  88.5f,  100.0f, 1000.0f};
    std::uint64_t state = 17;
    for (float scale : {0.3f, 3.0f, 30.0f})
        for (float g : gaussianNoise(32 / 3 + 1, state))
            v.push_back(scale * g);
    while (v.size() < 53)
        v.push_back(0.5f);
    return v;
}

float silu(float t) {
    return t / (1.0f + std::exp(-t));
}
float sigmoid(float t) {
    return 1.0f / (1.0f + std::exp(-t));
}

// Within a few units in the last place of the library's result, or a few 1e-8 absolutely
// where the result is near zero.
void expectClose(float got, float want, float input) {
    ASSERT_TRUE(std::isfinite(got)) << input;
    EXPECT_NEAR(got, want, 4e-7f * std::abs(want) + 4e-8f) << input;
}

} // namespace

TEST(VectorMath, AgreesWithTheLibraryFunctionsEverywhere) {
    const std::vector<float> in = probes();

    std::vector<float> s = in;
    siluInPlace(s);
    for (std::size_t i = 0; i < in.size(); ++i)
        expectClose(s[i], silu(in[i]), in[i]);

    std::vector<float> t = in;
    tanhInPlace(t);
    for (std::size_t i = 0; i < in.size(); ++i)
        expectClose(t[i], std::tanh(in[i]), in[i]);

    // Gates from the first half, values from the second, as the network's pointwise layer
    // lays them out.
    const int h = static_cast<int>(in.size() / 2);
    std::vector<float> z(in.begin(), in.begin() + 2 * h);
    std::vector<float> u(static_cast<std::size_t>(h));
    gatedUnit(z.data(), h, u.data());
    for (int c = 0; c < h; ++c) {
        const float gate = z[static_cast<std::size_t>(c)];
        const float value = z[static_cast<std::size_t>(h + c)];
        expectClose(u[static_cast<std::size_t>(c)], sigmoid(gate) * silu(value), value);
    }
}

// Sines and cosines across the octants and their boundaries, small angles as the stage makes
// them, large ones up to where the reduction holds and beyond, where the library takes over.
TEST(VectorMath, SinesAndCosinesAgreeWithTheLibrary) {
    std::vector<float> angles{0.0f,      -0.0f,      1e-20f,     1e-4f,     -0.3f,
                              0.3f,      0.785398f,  -0.785398f, 1.570796f, 2.356194f,
                              3.141593f, -3.141593f, 4.712389f,  6.283185f, 100.0f,
                              -1234.5f,  8191.0f,    8192.0f,    -20000.0f, 1e9f};
    std::uint64_t state = 29;
    for (float scale : {0.1f, 2.0f, 50.0f})
        for (float g : gaussianNoise(11, state))
            angles.push_back(scale * g);
    const int n = static_cast<int>(angles.size());
    std::vector<float> s(angles.size()), c(angles.size());
    sinCos(angles.data(), n, s.data(), c.data());
    for (std::size_t i = 0; i < angles.size(); ++i) {
        EXPECT_NEAR(s[i], std::sin(angles[i]), 2e-7f) << angles[i];
        EXPECT_NEAR(c[i], std::cos(angles[i]), 2e-7f) << angles[i];
    }
}
