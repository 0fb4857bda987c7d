#pragma once
// A short capture of a microphone, to learn whether the sound server lets this program record
// it: Linux desktops ask no question up front, they refuse a capture. Only the server refusing
// the capture itself is a refusal; a connection it turns away (a stale cookie) or a microphone
// that is missing says nothing of access.

#include "platform/AudioSystem.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vvx::setup {

struct MicrophoneCheck {
    enum class Outcome { captured, refused, failed };
    Outcome outcome = Outcome::failed;
    std::string detail; // for the log: the device, or the step that failed and why
};

// Opens, starts and stops a capture of the microphone (the default input when none is given).
// Blocks for as long as the audio system's calls may take.
MicrophoneCheck checkMicrophone(platform::AudioSystem& audio,
                                std::optional<std::uint32_t> microphone);

} // namespace vvx::setup
