#pragma once
// Maps monotonic host time to sample indices of one stream. One writer (the thread delivering
// the stream) re-anchors it at every delivery; any thread may read it, and always sees the
// anchor and the frame count of one and the same delivery.

#include "engine/io/Snapshot.h"

#include <cstdint>
#include <optional>

namespace vvx::engine {

class StreamClock {
  public:
    explicit StreamClock(double rate) : rate_(rate) {}

    // Writer only. hostTimeNanos is the capture time of the delivery's first sample on the
    // monotonic clock, 0 when unknown (the offset then stays as it was).
    void advance(std::int64_t hostTimeNanos, std::int64_t count) noexcept;

    // Host time in seconds of a stream index; absent until a delivery carried a host time.
    std::optional<double> timeOfSample(std::int64_t index) const noexcept;
    // The stream index at a host time in seconds, rounded half away from zero; absent likewise.
    std::optional<std::int64_t> sampleAtTime(double seconds) const noexcept;

    double rate() const noexcept { return rate_; }
    std::int64_t frames() const noexcept { return state_.read().frames; }

  private:
    struct State {
        double offset = 0; // host seconds of sample 0
        bool anchored = false;
        std::int64_t frames = 0;
    };

    const double rate_;
    State written_; // the writer's own copy
    Snapshot<State> state_;
};

} // namespace vvx::engine
