#pragma once
// Voice Check's timestamps: seconds since 2001-01-01 00:00:00 UTC as doubles, read from the
// wall clock once and carried on by the steady clock, so a wall-clock jump (NTP, a manual
// change, suspend) never reorders or stretches the feed's histories.

#include "platform/Clock.h"

#include <cstdint>

namespace vvx::voicecheck {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
inline constexpr double referenceDateOffset = 978307200.0;

class FeedClock {
  public:
    explicit FeedClock(const platform::Clock& steady);
    FeedClock(const platform::Clock& steady, double anchorSeconds);

    double now() const noexcept;

  private:
    const platform::Clock& steady_;
    std::int64_t anchorNanos_;
    double anchorSeconds_;
};

} // namespace vvx::voicecheck
