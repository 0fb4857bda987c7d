#pragma once
// The call-audio bridge while the stick's phone has a call: captures the virtual microphone (the
// protected voice), sends it to the stick in 20 ms packets at the call's rate (PCM16 over USB,
// Opus over Bluetooth with IMA ADPCM as the fallback), and plays the call audio the stick sends
// back on an output device. Lives on the stick link's thread; audio crosses to and from the
// audio threads only through the two rings.

#include "app/accessory/AccessoryLink.h"
#include "app/accessory/AccessoryOpus.h"
#include "app/accessory/ImaAdpcm.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/StreamResampler.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory {

class AccessoryAudio {
  public:
    static constexpr int kBitRate = 24000;
    static constexpr std::int64_t kRingCapacity = 96000;
    static constexpr std::int64_t kPacerNanos = 20'000'000;
    static constexpr std::size_t kScratch = 8192;
    static constexpr int kDownlinkRate = 16000;

    struct Environment {
        platform::AudioSystem& audio;
        platform::Executor& queue; // the link's thread: the pacer runs here
        const platform::Clock& clock;
    };

    // Starts capture, playback and the pacer; none (with the reason logged) when the virtual
    // microphone is missing or cannot be captured. rate is 8000 or 16000.
    static std::unique_ptr<AccessoryAudio> start(const Environment& env,
                                                 std::weak_ptr<AccessoryLink> link, int rate,
                                                 const std::optional<std::string>& outputName);
    ~AccessoryAudio();
    AccessoryAudio(const AccessoryAudio&) = delete;
    AccessoryAudio& operator=(const AccessoryAudio&) = delete;

    // The pacer's work: drains the capture ring and sends up to two packets.
    void tick();
    // One downlink packet from the stick, decoded and queued for playback.
    void receive(std::span<const std::uint8_t> packet);
    // Ends pacing, capture and playback; safe to call more than once.
    void stop();

    void setOutputGain(float gain) noexcept { outputGain_ = gain; }
    float outputGain() const noexcept { return outputGain_; }
    // The uplink's peak level, decaying by 0.8 for every drained chunk.
    float level() const noexcept { return level_; }
    int rate() const noexcept { return rate_; }
    bool playing() const noexcept { return output_ != nullptr; }

  private:
    AccessoryAudio(const Environment& env, std::weak_ptr<AccessoryLink> link, int rate);

    void startPlayback(const std::optional<std::string>& outputName);
    void schedulePacer();
    void drainCapture();
    std::vector<std::uint8_t> nextPacket(AccessoryTransport kind);
    std::vector<float> decode(std::span<const std::uint8_t> packet);

    Environment env_;
    std::weak_ptr<AccessoryLink> link_;
    int rate_;
    std::shared_ptr<engine::SPSCRing> inRing_;
    std::unique_ptr<engine::InputUnit> input_;
    std::optional<engine::StreamResampler> upResampler_;
    std::vector<std::int16_t> pending_;
    std::vector<float> scratch_;
    platform::TimerHandle pacer_;
    std::int64_t nextDue_ = 0;
    std::uint8_t seq_ = 0;
    ADPCMState adpcm_;
    std::unique_ptr<AccessoryOpus> opus_;
    std::shared_ptr<engine::SPSCRing> outRing_;
    std::unique_ptr<engine::OutputUnit> output_;
    std::optional<engine::StreamResampler> downResampler_;
    std::unique_ptr<AccessoryOpus> downOpus_;
    float outputGain_ = 1.0f;
    float level_ = 0.0f;
};

} // namespace vvx::accessory
