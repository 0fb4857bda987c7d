/*
 * Validates a sample rate: NaN, infinities and anything below 1 Hz throw EngineError with the
 * value formatted by %g.
 */
#include "engine/io/SampleRate.h"

#include "engine/EngineError.h"

#include <cmath>
#include <cstdio>

namespace vvx::engine {

double checkedSampleRate(double rate) {
    if (!std::isfinite(rate) || rate < 1) {
        char text[64];
        std::snprintf(text, sizeof text, "invalid sample rate: %g Hz", rate);
        throw EngineError(text);
    }
    return rate;
}

} // namespace vvx::engine
