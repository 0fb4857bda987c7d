/*
 * Re-anchors the writer's state at each delivery and publishes it through the snapshot; readers
 * convert between stream index and host seconds from one consistent copy.
 */
#include "engine/io/StreamClock.h"

#include <cmath>

namespace vvx::engine {

void StreamClock::advance(std::int64_t hostTimeNanos, std::int64_t count) noexcept {
    if (hostTimeNanos != 0) {
        const double host = static_cast<double>(hostTimeNanos) / 1e9;
        // The offset is the host time minus the stream time of the frames before this delivery;
        // e.g. host 10 s after 48000 frames at 48 kHz gives 9 s.
        written_.offset = host - static_cast<double>(written_.frames) / rate_;
        written_.anchored = true;
    }
    written_.frames += count;
    state_.publish(written_);
}

std::optional<double> StreamClock::timeOfSample(std::int64_t index) const noexcept {
    const State state = state_.read();
    if (!state.anchored) return {};
    return state.offset + static_cast<double>(index) / rate_;
}

std::optional<std::int64_t> StreamClock::sampleAtTime(double seconds) const noexcept {
    const State state = state_.read();
    if (!state.anchored) return {};
    return static_cast<std::int64_t>(std::round((seconds - state.offset) * rate_));
}

} // namespace vvx::engine
