#pragma once
// Removes from the 16 kHz microphone what the computer played, given that reference in step.
// Reference and microphone are paired frame by frame (10 ms, 160 samples) in arrival order;
// when the reference lags, the newest 10 microphone frames wait for it and older ones go on
// without, so the output never falls more than about 100 ms behind.

#include "engine/echo/aec3_bridge/aec3_bridge.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vvx::engine {

// The bridge functions the canceller drives: the library's, or a stand-in in tests.
struct Aec3Functions {
    Aec3Handle* (*create)(uint32_t sampleRate);
    void (*destroy)(Aec3Handle* handle);
    int (*render)(Aec3Handle* handle, const float* frame);
    int (*capture)(Aec3Handle* handle, float* frame);

    static const Aec3Functions& library() noexcept;
};

class EchoCanceller {
  public:
    static constexpr std::int64_t frameSamples = 160;
    // Microphone frames held back waiting for their reference.
    static constexpr std::int64_t holdFrames = 10;
    // A reference queue longer than this (one second) is cut to its last frame.
    static constexpr std::int64_t referenceLimit = 16000;

    // Throws EngineError "AEC3 unavailable" when the bridge makes no canceller.
    explicit EchoCanceller(const Aec3Functions& functions = Aec3Functions::library());
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // The reference that lines up with the microphone block about to be processed.
    void feedReference(std::span<const float> samples);
    // The cleaned microphone samples that became ready: whole frames only, possibly none.
    std::vector<float> processCapture(std::span<const float> samples);

    std::int64_t pendingReference() const noexcept {
        return static_cast<std::int64_t>(render_.size());
    }
    std::int64_t pendingCapture() const noexcept {
        return static_cast<std::int64_t>(capture_.size());
    }
    // Reference samples thrown away because the queue ran over a second.
    std::int64_t referenceDropped() const noexcept { return referenceDropped_; }
    // Bridge calls that reported an error; their frames were passed on all the same.
    std::int64_t failedCalls() const noexcept { return failedCalls_; }

  private:
    Aec3Functions functions_;
    Aec3Handle* aec_;
    std::vector<float> render_;
    std::vector<float> capture_;
    std::array<float, frameSamples> frameBuffer_{};
    std::int64_t referenceDropped_ = 0;
    std::int64_t failedCalls_ = 0;
};

} // namespace vvx::engine
