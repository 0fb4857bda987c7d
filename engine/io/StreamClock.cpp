#include "engine/io/StreamClock.h"

#include <bit>
#include <cmath>

namespace vvx::engine {

void StreamClock::advance(std::int64_t hostTimeNanos, std::int64_t count) noexcept {
    const std::int64_t delivered = frames_.load(std::memory_order_relaxed);
    if (hostTimeNanos != 0) {
        const double host = static_cast<double>(hostTimeNanos) / 1e9;
        const double offset = host - static_cast<double>(delivered) / rate_;
        offsetBits_.store(std::bit_cast<std::uint64_t>(offset), std::memory_order_release);
    }
    frames_.store(delivered + count, std::memory_order_release);
}

std::optional<double> StreamClock::offset() const noexcept {
    const std::uint64_t bits = offsetBits_.load(std::memory_order_acquire);
    if (bits == 0) return {};
    return std::bit_cast<double>(bits);
}

std::optional<double> StreamClock::timeOfSample(std::int64_t index) const noexcept {
    const auto base = offset();
    if (!base) return {};
    return *base + static_cast<double>(index) / rate_;
}

std::optional<std::int64_t> StreamClock::sampleAtTime(double seconds) const noexcept {
    const auto base = offset();
    if (!base) return {};
    return static_cast<std::int64_t>(std::round((seconds - *base) * rate_));
}

} // namespace vvx::engine
