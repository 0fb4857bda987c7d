#pragma once
// What the computer plays, as one mono stream: a record stream on the monitor of an output
// sink, written by the server's real-time thread into a ring of two seconds that the owner
// drains, with a clock of that stream to line it up with the microphone. The live loop uses it as
// the echo reference, Voice Check as its input.
//
// "Exclude self": our own virtual sink ("Veilvox_Feed", where our playback goes) is never what
// an excluding tap hears. Such a tap is pinned to the sink it was made for (it does not follow
// later changes of the default; the owner makes a new tap then), and refuses to tap our own.

#include "engine/io/AudioDevice.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/StreamClock.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vvx::engine {

class SystemAudioTap {
  public:
    // Sleeps for the given nanoseconds while waiting for the tap to come up.
    using Sleep = std::function<void(std::int64_t nanos)>;

    static constexpr double aliveTimeoutSeconds = 2.0;
    static constexpr std::int64_t alivePollNanos = 20'000'000;
    // The blocks the server delivers in: short for the echo reference, which the live loop
    // lines up with the microphone.
    static constexpr double echoBlockSeconds = 0.02;

    // A tap of `sinkToTap` when it is an output sink, else of the default sink (followed as it
    // changes, unless excludeSelf pins it), delivered in blocks of `blockSeconds`. Opened but
    // not started. Throws EngineError; a failed construction leaves no stream behind.
    SystemAudioTap(platform::AudioSystem& system, const std::optional<AudioDevice>& sinkToTap,
                   const std::string& name, bool excludeSelf,
                   const platform::Clock& clock = platform::SystemClock::instance(),
                   Sleep sleep = {}, double blockSeconds = echoBlockSeconds);
    ~SystemAudioTap(); // closes
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Starts (or resumes) filling the ring. Throws EngineError "start tap failed: <error text>
    // (<code>)".
    void start();
    // Stops filling the ring; what it holds stays readable. start resumes.
    void pause();
    // Copies up to destination.size() of the oldest samples to its front; the rest is left as
    // it was. Returns how many. One reader at a time.
    std::int64_t read(std::span<float> destination);
    // Stops and releases the stream; again does nothing.
    void close();

    double sampleRate() const noexcept { return sampleRate_; }
    std::optional<std::uint32_t> sinkToTap() const noexcept { return sinkToTap_; }
    // The sink being tapped; 0 when following the default sink.
    std::uint32_t sinkId() const noexcept { return sinkId_; }
    // Consumer side for owners that drain the ring themselves.
    SPSCRing& ring() noexcept { return shared_->ring; }
    // Host time of the samples as they were written into the ring.
    const StreamClock& clock() const noexcept { return shared_->clock; }
    bool isOpen() const noexcept { return stream_ != nullptr; }

  private:
    // What the real-time callback touches; it holds this, not the tap.
    struct Shared {
        explicit Shared(double rate) : ring(static_cast<std::int64_t>(2 * rate)), clock(rate) {}
        SPSCRing ring;
        StreamClock clock;
    };

    void waitUntilAlive(const platform::Clock& clock, const Sleep& sleep);

    double sampleRate_ = 0;
    std::optional<std::uint32_t> sinkToTap_;
    std::uint32_t sinkId_ = 0;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<platform::AudioStream> stream_;
};

} // namespace vvx::engine
