/*
 * Builds stream requests and callback sets for tests. The callback helpers fill in one side only
 * and leave the other as default-constructed.
 */
#pragma once
// Short ways to ask the audio system for a stream in tests.

#include "platform/AudioSystem.h"

#include <functional>
#include <string>

namespace vvx::testing {

inline platform::StreamRequest streamRequest(platform::Direction direction, std::uint32_t device,
                                             double rate, int channels = 1, bool monitor = false) {
    platform::StreamRequest request;
    request.direction = direction;
    request.deviceId = device;
    request.sampleRate = rate;
    request.channels = channels;
    request.monitor = monitor;
    // Every request gets the same fixed name.
    request.name = "test stream";
    return request;
}

inline platform::StreamCallbacks
inputCallbacks(std::function<void(const platform::InputBlock&)> onInput) {
    platform::StreamCallbacks callbacks;
    callbacks.onInput = std::move(onInput);
    return callbacks;
}

inline platform::StreamCallbacks
outputCallbacks(std::function<void(const platform::OutputBlock&)> onOutput) {
    platform::StreamCallbacks callbacks;
    callbacks.onOutput = std::move(onOutput);
    return callbacks;
}

} // namespace vvx::testing
