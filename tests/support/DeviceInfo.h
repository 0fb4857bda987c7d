#pragma once
// A device record as the audio system lists it, for tests that add devices by hand.

#include "platform/AudioSystem.h"

#include <cstdint>
#include <string>

namespace vvx::testing {

inline platform::AudioDeviceInfo
deviceInfo(std::string uid, std::string name, std::int64_t in, std::int64_t out,
           platform::Transport transport = platform::Transport::unknown) {
    platform::AudioDeviceInfo info;
    info.uid = std::move(uid);
    info.name = std::move(name);
    info.inputChannels = in;
    info.outputChannels = out;
    info.sampleRate = 48000;
    info.transport = transport;
    return info;
}

} // namespace vvx::testing
