/*
 * Checks once whether the variable exists and caches that answer.
 */
#include "app/voicecheck/LogSwitch.h"

#include <cstdlib>

namespace vvx::voicecheck {

bool verboseLogging() noexcept {
    static const bool enabled = std::getenv("VVX_VOICE_CHECK_LOG") != nullptr;
    return enabled;
}

} // namespace vvx::voicecheck
