#pragma once
// Turns a failed audio-server step into the engine's error: "<step> failed: <error text> (<code>)".

#include "platform/AudioSystem.h"

#include <string_view>

namespace vvx::engine {

// Does nothing for status 0; otherwise throws EngineError.
void checkStatus(platform::AudioStatus status, std::string_view step);

} // namespace vvx::engine
