/*
 * Wraps a FrameKernel behind the ProtectionStage interface. setLevel() from any thread leaves a
 * level in one atomic word, and the driving thread applies it at the start of each process(),
 * processInto() or warmUp(). warmUp() runs quiet noise through the kernel and then resets it.
 */
#include "engine/stage/FrameStage.h"

#include "engine/stage/Random.h"

#include <bit>
#include <cmath>

namespace vvx::engine {

namespace {

constexpr std::uint64_t kWarmUpSeed = 0x9E3779B97F4AAC4EULL;

// Without a bound list, every bin keeps a multiplier of 1.
std::array<float, kBins> gainsOf(std::optional<std::string_view> bounds) {
    if (bounds) return boundGains(*bounds);
    std::array<float, kBins> ones;
    ones.fill(1.0f);
    return ones;
}

} // namespace

FrameStage::FrameStage(const ArrayFile& parameters, std::optional<std::string_view> bounds,
                       float level)
    : k(FrameKernel::build(parameters, gainsOf(bounds), level)) {}

void FrameStage::setLevel(float level) {
    // Bit 32 marks a pending level, so a level of 0.0f, whose bits are all zero, still differs
    // from "none". Only the last level stored before a block is applied.
    p.store(kPendingFlag | std::bit_cast<std::uint32_t>(level), std::memory_order_release);
}

void FrameStage::applyPendingLevel() {
    // Exchanging with 0 both reads the pending level and clears it, so each level is applied once.
    const std::uint64_t pending = p.exchange(0, std::memory_order_acquire);
    if (pending & kPendingFlag)
        k.applyLevel(std::bit_cast<float>(static_cast<std::uint32_t>(pending)));
}

std::vector<float> FrameStage::process(std::span<const float> block) {
    applyPendingLevel();
    return k.process(block);
}

void FrameStage::processInto(std::span<const float> block, std::vector<float>& out) {
    applyPendingLevel();
    k.process(block, out);
}

void FrameStage::warmUp(std::optional<double> seconds) {
    // Defaults to 4800 samples, which is 0.3 s at 16 kHz.
    std::int64_t count = 4800;
    if (seconds)
        count = std::isfinite(*seconds) && *seconds >= 0.0
                    ? static_cast<std::int64_t>(*seconds * 16000.0)
                    : 0;
    // Every warm-up starts its noise from the same seed.
    std::uint64_t state = kWarmUpSeed;
    std::vector<float> noise = gaussianNoise(count, state);
    for (float& v : noise)
        v *= 0.001f;
    applyPendingLevel();
    k.process(noise);
    // Clears the warm-up's buffers, counters and stats. The level applied just before stays in
    // force.
    k.reset();
}

} // namespace vvx::engine
