/*
 * Adapts the engine's LiveProtection and PassThrough to RouterEngine's Session and PassThrough
 * interfaces. makeSession copies the spec into LiveProtection options, together with a FrameStage
 * built from the spec's bounds and strength. Each session starts the audio-profile worker and
 * forwards every input block to it. Both wrappers forward start, stop, silence and firstAudible,
 * taking firstAudible from the engine object's output.
 */
#include "app/control/LiveRouterEngine.h"

#include "app/control/Source.h"
#include "engine/profile/AudioProfile.h"
#include "engine/session/LiveProtection.h"
#include "engine/session/PassThrough.h"
#include "engine/stage/FrameStage.h"

namespace vvx::control {
namespace {

class LiveSession final : public RouterEngine::Session {
  public:
    LiveSession(platform::AudioSystem& system, engine::LiveProtection::Options options)
        : protection_(system, std::move(options)) {
        // Started in the constructor, before start() can deliver any block to submit.
        engine::AudioProfile::start();
        protection_.setOnInput(
            [](std::span<const float> block) { engine::AudioProfile::submit(block); });
    }
    void start() override { protection_.start(true); }
    void stop() override { protection_.stop(); }
    void silence() override { protection_.silence(); }
    std::int64_t firstAudible() const override { return protection_.output().firstAudible(); }

  private:
    engine::LiveProtection protection_;
};

class LivePassThrough final : public RouterEngine::PassThrough {
  public:
    LivePassThrough(platform::AudioSystem& system, const RouterEngine::PassThroughSpec& spec)
        : passThrough_(system, spec.input, spec.output, spec.startDelayMs, spec.highWaterMs) {}
    void start() override { passThrough_.start(); }
    void stop() override { passThrough_.stop(); }
    void silence() override { passThrough_.silence(); }
    std::int64_t firstAudible() const override { return passThrough_.output().firstAudible(); }

  private:
    engine::PassThrough passThrough_;
};

} // namespace

engine::AudioDevice LiveRouterEngine::audioDevice(std::uint32_t id) {
    // Delegates to the free function of the same name, using this engine's audio system.
    return control::audioDevice(system_, id);
}

std::unique_ptr<RouterEngine::Session> LiveRouterEngine::makeSession(const SessionSpec& spec) {
    engine::LiveProtection::Options options;
    // Each session gets its own FrameStage, so sessions share no reshaping state.
    options.protector = std::make_shared<engine::FrameStage>(spec.bounds, spec.strength);
    options.inputDevice = spec.input;
    options.outputDevice = spec.output;
    options.prefillMs = spec.prefillMs;
    options.startDelayMs = spec.startDelayMs;
    options.gainDB = spec.gainDB;
    options.highWaterMs = spec.highWaterMs;
    options.autoHighWater = spec.autoHighWater;
    options.autoGain = spec.autoGain;
    options.echoCancellation = spec.echoCancellation;
    // The options are moved into the session, whose LiveProtection keeps them.
    return std::make_unique<LiveSession>(system_, std::move(options));
}

std::unique_ptr<RouterEngine::PassThrough>
LiveRouterEngine::makePassThrough(const PassThroughSpec& spec) {
    // The whole spec is passed on; LivePassThrough's constructor picks out the fields the engine
    // needs.
    return std::make_unique<LivePassThrough>(system_, spec);
}

} // namespace vvx::control
