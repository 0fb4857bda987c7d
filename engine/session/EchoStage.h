#pragma once
// The protector thread's echo cancellation: lines up what the computer plays (from the
// system-audio tap) with each microphone block, and runs the echo canceller while the sound
// comes out of loudspeakers. Owned by the protector thread alone.

#include "engine/echo/EchoCanceller.h"
#include "engine/io/StreamResampler.h"
#include "engine/io/SystemAudioTap.h"
#include "engine/session/EchoDump.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vvx::engine {

class EchoStage {
  public:
    // Whether the sound now comes out of loudspeakers; called on the protector thread, so it
    // must answer at once, from what another thread learned. The stage logs when it starts or
    // drops its canceller (rare: at most once per route check).
    using RouteIsSpeaker = std::function<bool()>;
    static constexpr std::int64_t routeCheckSamples = 16000; // one second of microphone

    // force: keep cancelling whatever the route (VVX_ECHO_FORCE). dump: optional.
    EchoStage(RouteIsSpeaker isSpeaker, bool force, std::unique_ptr<EchoDump> dump,
              const Aec3Functions& functions = Aec3Functions::library());

    // Starts consuming another tap (or none): alignment starts over, a running canceller is
    // renewed.
    void takeOn(std::shared_ptr<SystemAudioTap> tap);
    const std::shared_ptr<SystemAudioTap>& tap() const noexcept { return tap_; }

    // A 16 kHz microphone block and the host time (seconds) just after its last sample, when
    // known → the block to go on with (whole 10 ms frames while cancelling; maybe empty).
    std::vector<float> process(std::span<const float> block, std::optional<double> micTime);

    bool cancelling() const noexcept { return canceller_ != nullptr; }
    std::int64_t pendingReference() const noexcept {
        return static_cast<std::int64_t>(pending_.size());
    }
    std::int64_t taken() const noexcept { return taken_; }

  private:
    std::vector<float> alignedReference(std::optional<double> micTime);
    void checkRoute();
    std::unique_ptr<EchoCanceller> makeCanceller() const;

    RouteIsSpeaker isSpeaker_;
    bool force_;
    std::unique_ptr<EchoDump> dump_;
    const Aec3Functions& functions_;
    std::shared_ptr<SystemAudioTap> tap_;
    std::unique_ptr<EchoCanceller> canceller_;
    std::optional<StreamResampler> resampler_;
    std::vector<float> scratch_ = std::vector<float>(48000);
    std::vector<float> pending_;
    std::int64_t taken_ = 0;
    std::int64_t nextCheck_ = 0;
    std::int64_t micSamples_ = 0;
};

} // namespace vvx::engine
