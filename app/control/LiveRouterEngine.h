#pragma once
// The router's engine in the application: a reshaping stage inside a live protection session
// whose input blocks also feed the audio-profile worker, and the engine's pass-through, all on
// the audio system.

#include "app/control/RouterEngine.h"
#include "platform/AudioSystem.h"

namespace vvx::control {

class LiveRouterEngine final : public RouterEngine {
  public:
    // The audio system must outlive everything this engine makes.
    explicit LiveRouterEngine(platform::AudioSystem& system) : system_(system) {}

    engine::AudioDevice audioDevice(std::uint32_t id) override;
    std::unique_ptr<Session> makeSession(const SessionSpec& spec) override;
    std::unique_ptr<PassThrough> makePassThrough(const PassThroughSpec& spec) override;

  private:
    platform::AudioSystem& system_;
};

} // namespace vvx::control
