/*
 * Reads the wall clock once at construction, as seconds since the reference date. Afterwards it
 * only adds the steady clock's elapsed nanoseconds, so `now` advances with the steady clock alone.
 */
#include "app/voicecheck/FeedClock.h"

#include <chrono>

namespace vvx::voicecheck {

namespace {

double wallSecondsSinceReferenceDate() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() - referenceDateOffset;
}

} // namespace

FeedClock::FeedClock(const platform::Clock& steady)
    : FeedClock(steady, wallSecondsSinceReferenceDate()) {}

FeedClock::FeedClock(const platform::Clock& steady, double anchorSeconds)
    : steady_(steady), anchorNanos_(steady.nowNanos()), anchorSeconds_(anchorSeconds) {}

double FeedClock::now() const noexcept {
    return anchorSeconds_ + static_cast<double>(steady_.nowNanos() - anchorNanos_) * 1e-9;
}

} // namespace vvx::voicecheck
