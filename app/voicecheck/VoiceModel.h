#pragma once
// What Voice Check asks of its model: three seconds of 16 kHz mono samples, as captured, in;
// scores out, element 0 human, 1 machine-made, 2 anything else.

#include <span>

namespace vvx::voicecheck {

inline constexpr int modelWindow = 48000;

class VoiceModel {
  public:
    virtual ~VoiceModel() = default;
    // The scores for one window of modelWindow samples, valid until the next call; empty when
    // the prediction fails.
    virtual std::span<const float> predict(std::span<const float> window) = 0;
};

} // namespace vvx::voicecheck
