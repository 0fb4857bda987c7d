#pragma once
// Whether the sound server lets this program record a microphone. Linux desktops ask no
// question up front: the server (or a desktop portal in front of it) refuses a capture with
// "Access denied", and a later capture that starts shows access is back. A watched stream tells
// the observer both, from whichever thread opens or starts it.

#include "platform/AudioSystem.h"

#include <functional>
#include <memory>

namespace vvx::platform {

inline constexpr AudioStatus kAccessDenied = -1; // PA_ERR_ACCESS, negated as the backends do

// Whether a failed capture is the server refusing this program the microphone. A connection it
// turns away (a stale cookie) refuses this program everything, not the microphone.
bool refusesMicrophone(const AudioFailure& failure);

// Called with true when a microphone capture was refused, false when one started.
using CaptureAccessObserver = std::function<void(bool refused)>;

// Wraps what openStream gave for request: a microphone capture (input, not a monitor of what
// the computer plays) reports its opening and each start to the observer; anything else is
// returned as it was. An "access denied" of the connection itself is no microphone refusal.
OpenedStream watchCaptureAccess(OpenedStream opened, const StreamRequest& request,
                                std::shared_ptr<const CaptureAccessObserver> observer);

} // namespace vvx::platform
