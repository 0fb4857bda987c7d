#pragma once
// One protection session: the microphone, brought to 16 kHz, cleaned of loudspeaker echo when
// asked, reshaped by a protection stage, brought to the output's rate and played into the
// output device (the virtual feed). All processing runs on the thread "protector"; the audio
// server's threads only move samples into and out of two rings.

#include "engine/echo/AutoGain.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/StreamResampler.h"
#include "engine/io/SystemAudioTap.h"
#include "engine/stage/ProtectionStage.h"
#include "platform/AudioSystem.h"
#include "platform/NamedThread.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vvx::engine {

class LiveProtection {
  public:
    using BlockCallback = std::function<void(std::span<const float>)>;

    struct Options {
        std::shared_ptr<ProtectionStage> protector;
        std::shared_ptr<ProtectionStage> chained;
        std::optional<AudioDevice> inputDevice;
        std::optional<double> inputRate; // used without an input device; 16000 when absent
        AudioDevice outputDevice;
        double prefillMs = 0;
        double startDelayMs = 60;
        float gainDB = 0;
        double highWaterMs = 0;
        bool autoHighWater = true;
        bool autoGain = false;
        bool echoCancellation = false;
        // Bounded waits: a worker that never gets ready or never ends must not wedge its caller.
        std::int64_t warmUpTimeoutNanos = 20'000'000'000;
        std::int64_t stopTimeoutNanos = 5'000'000'000;
    };

    // Makes the units; nothing starts. Throws EngineError for a unit that can't be made or a
    // sample rate below 1 Hz or not finite.
    LiveProtection(platform::AudioSystem& system, Options options);
    ~LiveProtection();
    LiveProtection(const LiveProtection&) = delete;
    LiveProtection& operator=(const LiveProtection&) = delete;

    // Starts the worker, waits for its warm-up, then the output, the input and, with echo
    // cancellation, the echo reference. Throws EngineError; the caller then calls stop.
    void start(bool warmUp = true);
    // Stops what start started; safe after a failed start, twice, or without a start.
    void stop();
    // Any thread, at once and for good: nothing more is heard and the protector ends, while the
    // output and the capture stay connected until stop (OutputUnit::silence says why).
    void silence() noexcept;

    // Before start; called on the protector thread with every 16 kHz block.
    void setOnInput(BlockCallback callback);
    void setOnProtected(BlockCallback callback);
    void setAutoGainOn(bool on) noexcept;

    // For a session without an input device.
    std::int64_t feed(const float* samples, std::int64_t count) noexcept;

    double inputRate() const noexcept;
    OutputUnit& output() const noexcept;
    InputUnit* input() const noexcept;
    bool echoCancellation() const noexcept;
    std::shared_ptr<SystemAudioTap> echoTap() const;
    bool ready() const noexcept;
    double inputBacklogMs() const noexcept;
    double outputBufferMs() const noexcept;
    // Processed samples that did not fit the output ring.
    std::int64_t outputDropped() const noexcept;
    std::string statusLine(bool final, double elapsedSeconds) const;

  private:
    struct Core;
    void openTap();

    platform::AudioSystem& system_;
    std::shared_ptr<Core> core_;
    std::unique_ptr<platform::SerialQueue> tapQueue_;
    std::optional<std::uint64_t> outputListener_;
    std::int64_t warmUpTimeoutNanos_;
    std::int64_t stopTimeoutNanos_;
    std::unique_ptr<platform::NamedThread> worker_;
};

} // namespace vvx::engine
