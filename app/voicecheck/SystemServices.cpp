#include "app/voicecheck/SystemServices.h"

#include "app/voicecheck/VoiceNet.h"
#include "engine/io/SystemAudioTap.h"
#include "platform/BundleResource.h"

namespace vvx::voicecheck {

namespace {

// The ticks drain the tap twice a second: blocks of a tenth of a second keep each tick's
// half second whole while waking the audio thread ten times a second instead of fifty.
constexpr double kTapBlockSeconds = 0.1;

class SystemTap final : public VoiceCheck::Tap {
  public:
    explicit SystemTap(platform::AudioSystem& audio)
        : tap_(audio, std::nullopt, "Veilvox voice check", false, platform::SystemClock::instance(),
               {}, kTapBlockSeconds) {
        tap_.start();
    }
    std::int64_t read(std::span<float> destination) override { return tap_.read(destination); }
    double sampleRate() const override { return tap_.sampleRate(); }
    void pause() override { tap_.pause(); }

  private:
    engine::SystemAudioTap tap_;
};

} // namespace

VoiceCheck::Services systemServices(platform::AudioSystem& audio) {
    return {
        .openTap = [&audio] { return std::make_unique<SystemTap>(audio); },
        .locateModel = [] { return platform::bundleResource("VoiceCheck", "safetensors"); },
        .loadModel = [](const std::filesystem::path& path) -> std::unique_ptr<VoiceModel> {
            return VoiceNet::load(path);
        },
    };
}

} // namespace vvx::voicecheck
