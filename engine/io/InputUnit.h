#pragma once
// The engine's microphone end: a mono float32 record stream on one input device at its nominal
// rate, writing every delivered block into a ring on the audio thread, with a clock of what the
// ring received and counters of what did not fit.

#include "engine/io/AudioDevice.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/StreamClock.h"
#include "platform/AudioSystem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vvx::engine {

class InputUnit {
  public:
    // Opens the stream (not started). latencyFrames: buffering asked of the server, 0 for the
    // backend's choice; priority: real time for the live path only. Throws EngineError "<step>
    // failed: <error text> (<code>)".
    InputUnit(platform::AudioSystem& system, AudioDevice device, std::shared_ptr<SPSCRing> ring,
              std::int64_t latencyFrames = 0,
              platform::StreamPriority priority = platform::StreamPriority::normal);
    ~InputUnit();
    InputUnit(const InputUnit&) = delete;
    InputUnit& operator=(const InputUnit&) = delete;

    void start(); // throws "start input failed: ..."
    void stop();  // may be started again

    // Called on the audio thread after each ring write; set before start.
    void setOnWrite(std::function<void()> onWrite) { onWrite_ = std::move(onWrite); }

    const AudioDevice& device() const { return device_; }
    double sampleRate() const { return sampleRate_; }
    SPSCRing& ring() const { return *ring_; }
    const StreamClock& clock() const { return clock_; }
    std::int64_t framesIn() const { return framesIn_.load(std::memory_order_relaxed); }
    std::int64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }
    // The backend's error once the stream died (server gone, device removed); 0 while healthy.
    platform::AudioStatus failure() const { return stream_->failure(); }

  private:
    void deliver(const platform::InputBlock& block) noexcept;

    const AudioDevice device_;
    const double sampleRate_;
    const std::shared_ptr<SPSCRing> ring_;
    StreamClock clock_;
    std::function<void()> onWrite_;
    std::atomic<std::int64_t> framesIn_{0};
    std::atomic<std::int64_t> overflows_{0};
    std::unique_ptr<platform::AudioStream> stream_;
};

} // namespace vvx::engine
