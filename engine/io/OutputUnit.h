#pragma once
// The engine's speaker end: a float32 playback stream on one output device at its nominal rate,
// pulling mono samples from a ring on the audio thread. It decides when playback starts (a
// start delay after the producer's first write, or a prefill), holds the backlog near a
// high-water mark by dropping a little at a time with a fade-in (or all of the excess at once
// when it is far above, after a stall, or when a device late to ask for its first block left
// more than the start delay waiting), fades out on underruns, and counts what it did. Asked to,
// it also holds the backlog no higher than the device's measured timing needs (FillTarget).

#include "engine/io/AudioDevice.h"
#include "engine/io/FillTarget.h"
#include "engine/io/SPSCRing.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vvx::engine {

class OutputUnit {
  public:
    static constexpr std::int64_t maxFrames = 8192; // frames prepared per pass
    static constexpr std::int64_t underrunFade = 96;

    // Opens the stream (not started): 2 channels when the device has more than one, else 1.
    // latencyFrames: buffering asked of the server, 0 for the backend's choice. clock: the
    // monotonic clock of the start delay. priority: real time for the live path only. Throws
    // EngineError "<step> failed: <error text> (<code>)".
    OutputUnit(platform::AudioSystem& system, AudioDevice device, std::shared_ptr<SPSCRing> ring,
               std::int64_t latencyFrames = 0,
               const platform::Clock& clock = platform::SystemClock::instance(),
               platform::StreamPriority priority = platform::StreamPriority::normal);
    ~OutputUnit();
    OutputUnit(const OutputUnit&) = delete;
    OutputUnit& operator=(const OutputUnit&) = delete;

    void start(); // throws "start output failed: ..."
    void stop();  // may be started again; the start gate stays open once it opened
    // Any thread, at once and for good: the stream plays silence and stays connected until stop.
    // A feed that loses its last stream runs ahead on its own, by as much as its longest block
    // (two seconds on a null sink), and a recorder of it hears that much silence before the
    // next stream's audio; a silenced stream held until the next one started keeps it in step.
    void silence() noexcept { silenced_.store(true, std::memory_order_relaxed); }

    // Settings: before start.
    void setPrefill(std::int64_t samples) { prefill_ = samples; }
    void setStartDelayNanos(std::uint64_t nanos) { startDelayNanos_ = nanos; }
    void setHighWater(std::int64_t samples) { highWater_ = samples; }
    // Below the high-water mark, drops what the device's timing shows is never needed; only
    // with a high-water mark (without one nothing is ever dropped).
    void setFollowJitter(bool on) { followJitter_ = on; }
    std::int64_t prefill() const { return prefill_; }
    std::uint64_t startDelayNanos() const { return startDelayNanos_; }
    std::int64_t highWater() const { return highWater_; }
    bool followsJitter() const { return followJitter_; }

    // Every producer of the ring calls this before each write; only the first call counts.
    void stampFirstArrival() noexcept;
    std::int64_t firstArrival() const noexcept {
        return firstArrival_.load(std::memory_order_acquire);
    }
    // Uptime nanoseconds at which the first sample that is not silence reaches the device, as a
    // recorder of it hears it (after what the server held ahead); 0 while none has.
    std::int64_t firstAudible() const noexcept {
        return firstAudible_.load(std::memory_order_acquire);
    }

    const AudioDevice& device() const { return device_; }
    double sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    SPSCRing& ring() const { return *ring_; }
    std::int64_t maxDrop() const { return maxDrop_; }
    std::int64_t fade() const { return fade_; }
    std::int64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    std::int64_t trimmed() const { return trimmed_.load(std::memory_order_relaxed); }
    // Times a backlog went at once: when playback started behind more than its start delay,
    // and when the backlog was more than the high-water mark and 200 ms above that mark.
    std::int64_t catchUps() const { return catchUps_.load(std::memory_order_relaxed); }
    std::int64_t framesOut() const { return framesOut_.load(std::memory_order_relaxed); }
    // The slack the backlog is held at while following the device's timing, in samples.
    std::int64_t jitterGuard() const noexcept { return fillTarget_.guard(); }
    // The backend's error once the stream died (server gone, device removed); 0 while healthy.
    platform::AudioStatus failure() const { return stream_->failure(); }

  private:
    void render(const platform::OutputBlock& block) noexcept;
    // playTime: when the pass's first frame reaches the device, 0 when unknown.
    void renderPass(float* out, std::int64_t frames, int channels, std::int64_t playTime) noexcept;
    void stampFirstAudible(const float* samples, std::int64_t frames,
                           std::int64_t playTime) noexcept;
    bool gateOpens() const noexcept;
    // At the gate's opening: drops what is older than the start delay; true when it dropped.
    bool dropStaleStart() noexcept;

    const AudioDevice device_;
    const double sampleRate_;
    const int channels_;
    const std::shared_ptr<SPSCRing> ring_;
    const platform::Clock& clock_;
    const std::int64_t maxDrop_;
    const std::int64_t fade_;
    const std::int64_t stallExcess_;
    std::unique_ptr<float[]> scratch_;

    std::int64_t prefill_ = 0;
    std::uint64_t startDelayNanos_ = 60'000'000;
    std::int64_t highWater_ = 0;
    bool followJitter_ = false;
    bool started_ = false;  // audio thread only
    FillTarget fillTarget_; // audio thread only, but for its guard

    std::atomic<std::int64_t> firstArrival_{0};
    std::atomic<std::int64_t> firstAudible_{0};
    std::atomic<bool> silenced_{false};
    std::atomic<std::int64_t> underruns_{0};
    std::atomic<std::int64_t> trimmed_{0};
    std::atomic<std::int64_t> catchUps_{0};
    std::atomic<std::int64_t> framesOut_{0};
    std::unique_ptr<platform::AudioStream> stream_;
};

} // namespace vvx::engine
