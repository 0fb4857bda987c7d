#pragma once
// Whether the computer's sound comes out of loudspeakers, where the microphone hears it and
// echo cancellation is needed, or out of headphones, where it is not.

#include "platform/AudioSystem.h"

namespace vvx::engine::OutputRoute {

// The default sink plays through loudspeakers. Never fails: no default sink, or one whose
// transport is unknown, reads as not speakers.
bool isSpeaker(platform::AudioSystem& system);

// The rule itself, for one sink: built-in outputs are speakers unless their active port is a
// headphone or headset jack; USB, PCI, HDMI and DisplayPort outputs are speakers unless the
// device calls itself headphones or a headset; Bluetooth, network, virtual and unknown are not.
bool isSpeaker(const platform::AudioDeviceInfo& sink);

} // namespace vvx::engine::OutputRoute
