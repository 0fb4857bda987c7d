#pragma once
// Copies a microphone to an output device unchanged: while protection is off and an app records
// from the virtual microphone, the app hears the plain voice. Between devices of one rate the
// input writes straight into the ring the output plays; otherwise the thread "passthrough"
// resamples.

#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/StreamResampler.h"
#include "platform/AudioSystem.h"
#include "platform/NamedThread.h"
#include "platform/Wakeup.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vvx::engine {

class PassThrough {
  public:
    static constexpr std::int64_t pumpChunk = 4096;
    static constexpr std::int64_t stopTimeoutNanos = 5'000'000'000;

    // Throws EngineError from the units, or for a sample rate below 1 Hz or not finite.
    PassThrough(platform::AudioSystem& system, const AudioDevice& input, const AudioDevice& output,
                double startDelayMs, double highWaterMs);
    ~PassThrough();
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    void start(); // throws EngineError from starting the units
    // Safe to call again, and from two threads at once.
    void stop();
    // Any thread, at once: nothing more is heard, while the output stays connected until stop
    // (OutputUnit::silence says why).
    void silence() noexcept { pump_->output->silence(); }

    bool sharesOneRing() const noexcept { return pump_->ringIn == pump_->ringOut; }
    bool hasPumpThread() const noexcept { return worker_ != nullptr; }
    InputUnit& input() const noexcept { return *input_; }
    OutputUnit& output() const noexcept { return *pump_->output; }

  private:
    // What the pump thread uses, shared with it so a thread let go after a timeout never
    // touches freed memory.
    struct Pump {
        std::shared_ptr<SPSCRing> ringIn;
        std::shared_ptr<SPSCRing> ringOut;
        std::optional<StreamResampler> resampler;
        std::shared_ptr<OutputUnit> output;
        std::atomic<bool> running{false};
        platform::Wakeup inputArrived; // rung by the input unit after each write
        void run();
    };

    std::shared_ptr<Pump> pump_ = std::make_shared<Pump>();
    std::unique_ptr<InputUnit> input_;
    std::unique_ptr<platform::NamedThread> worker_;
    std::mutex stopMutex_;
};

} // namespace vvx::engine
