#pragma once
// One classifier reading: how much the newest three seconds of system audio sound like a human
// voice, a machine-made voice, or anything else. The neutral reading is all "other".

namespace vvx::voicecheck {

struct Reading {
    float human = 0.0f;
    float ai = 0.0f;
    float other = 1.0f;

    bool operator==(const Reading&) const = default;
};

} // namespace vvx::voicecheck
