/*
 * Draws standard normal values in pairs by the Box-Muller method, each pair from two SplitMix64
 * uniforms taken at state + γ and state + 2γ.
 */
#include "engine/stage/Random.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::engine {

std::vector<float> gaussianNoise(std::int64_t count, std::uint64_t& state) {
    // A negative count is clamped to an empty vector, and the loop below then never runs.
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t i = 0; i < count; i += 2) {
        // The uniform can be exactly 0, so it is held at 1e-12 to keep the log finite, which caps
        // r at about 7.4.
        const double u1 =
            std::max(static_cast<double>(splitMixUniform(state + kGoldenGamma)), 1e-12);
        state += 2 * kGoldenGamma;
        const double u2 = static_cast<double>(splitMixUniform(state));
        const double r = std::sqrt(-2.0 * std::log(u1));
        const double theta = 2.0 * std::numbers::pi * u2;
        out[static_cast<std::size_t>(i)] = static_cast<float>(r * std::cos(theta));
        // For an odd count the last pair's sine is dropped, but state has already advanced by the
        // full pair.
        if (i + 1 < count)
            out[static_cast<std::size_t>(i + 1)] = static_cast<float>(r * std::sin(theta));
    }
    return out;
}

} // namespace vvx::engine
