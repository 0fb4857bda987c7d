#pragma once
// Monotonic time for the whole system: nanoseconds since boot on CLOCK_MONOTONIC, the clock
// the audio server stamps its timing with. Timed logic takes a Clock so tests can drive it.

#include <cstdint>

namespace vvx::platform {

// Nanoseconds on CLOCK_MONOTONIC; safe on real-time threads (vDSO, no allocation).
std::int64_t monotonicNanos() noexcept;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t nowNanos() const noexcept = 0;
};

class SystemClock final : public Clock {
  public:
    std::int64_t nowNanos() const noexcept override { return monotonicNanos(); }
    static SystemClock& instance() noexcept;
};

} // namespace vvx::platform
