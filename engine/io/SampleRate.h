#pragma once
// Sample-rate checks and conversions shared by the live paths.

#include <cstdint>

namespace vvx::engine {

// The rate itself; EngineError "invalid sample rate: <rate> Hz" when it is below 1 Hz or not
// finite (a session at such a rate would idle while reported running: it reads whole seconds
// of floor(rate) samples, none below 1 Hz).
double checkedSampleRate(double rate);

// A duration in milliseconds as frames at a rate, truncated toward zero.
inline std::int64_t framesForMs(double ms, double rate) {
    return static_cast<std::int64_t>(rate * ms / 1000.0);
}

} // namespace vvx::engine
