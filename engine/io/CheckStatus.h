#pragma once
// Turns a failed audio-server step into the engine's error: "<step> failed: <error text>
// (<code>)", followed, for the steps of the input and output units, by what the user can do.

#include "platform/AudioSystem.h"

#include <string_view>

namespace vvx::engine {

// Does nothing for status 0; otherwise throws EngineError.
void checkStatus(platform::AudioStatus status, std::string_view step);

// The unit's name for a failed stage of its stream: "set input device", "output format",
// "start input", ... ("connect to the audio server" for either direction).
std::string_view unitStep(platform::StreamStage stage, platform::Direction direction);

} // namespace vvx::engine
