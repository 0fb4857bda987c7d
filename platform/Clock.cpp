/*
 * Reads CLOCK_MONOTONIC in nanoseconds and keeps one process-wide SystemClock, built on first use.
 */
#include "platform/Clock.h"

#include <ctime>

namespace vvx::platform {

std::int64_t monotonicNanos() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

SystemClock& SystemClock::instance() noexcept {
    static SystemClock clock;
    return clock;
}

} // namespace vvx::platform
