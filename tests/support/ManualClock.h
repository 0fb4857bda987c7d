#pragma once
// A clock that moves only when the test says so.

#include "platform/Clock.h"

#include <atomic>
#include <cstdint>

namespace vvx::testing {

class ManualClock final : public platform::Clock {
  public:
    std::int64_t nowNanos() const noexcept override { return now_.load(); }
    void advance(std::int64_t nanos) noexcept { now_ += nanos; }

  private:
    std::atomic<std::int64_t> now_{1'000'000'000};
};

} // namespace vvx::testing
