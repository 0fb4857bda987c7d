/*
 * Measures input level: an input unit writes blocks into a ring sized from the device's sample
 * rate, and level() drains that ring.
 */
#include "app/control/InputTap.h"

#include <algorithm>
#include <cmath>

namespace vvx::control {
namespace {

// About a second of input: the rate truncated to whole samples (the ring rounds it up).
std::int64_t oneSecond(double sampleRate) {
    // NaN, infinite or below 1 gives 1. For example, 44100.7 gives 44100.
    return std::isfinite(sampleRate) && sampleRate >= 1 ? static_cast<std::int64_t>(sampleRate) : 1;
}

} // namespace

// The block is 0.02 of oneSecond, rounded: 48000 gives 960 frames, and any rate below 25 gives at
// least 1.
InputTap::InputTap(platform::AudioSystem& system, const engine::AudioDevice& device)
    : ring_(std::make_shared<engine::SPSCRing>(oneSecond(device.sampleRate))),
      unit_(std::make_unique<engine::InputUnit>(
          system, device, ring_,
          std::max<std::int64_t>(
              1, std::llround(static_cast<double>(oneSecond(device.sampleRate)) * blockSeconds)))) {
}

std::optional<float> InputTap::level() {
    float sum = 0;
    std::int64_t count = 0;
    for (;;) {
        // Reads up to 4096 samples at a time into the fixed scratch array until the ring is empty.
        const std::int64_t n = ring_->read(scratch_.data(), chunk);
        if (n == 0) break;
        for (std::int64_t i = 0; i < n; ++i)
            sum += scratch_[static_cast<std::size_t>(i)] * scratch_[static_cast<std::size_t>(i)];
        count += n;
    }
    if (count == 0) return std::nullopt;
    // The mean of the squares, then its square root.
    return std::sqrt(sum / static_cast<float>(count));
}

} // namespace vvx::control
