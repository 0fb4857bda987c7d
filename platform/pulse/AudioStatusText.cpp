#include "platform/AudioSystem.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace vvx::platform {

std::string audioStatusText(AudioStatus status) {
    // PulseAudio's codes are positive; the backends hand them over negated.
    const char* text = status < 0 && status > -PA_ERR_MAX ? pa_strerror(-status) : nullptr;
    return text ? text : "unknown error";
}

} // namespace vvx::platform
