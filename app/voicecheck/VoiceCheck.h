#pragma once
// Voice Check's classifier. Every half second, on its own serial queue, it takes what the
// computer played since the last tick (or what the test source returns), resampled to 16 kHz,
// rolls it into a window of the newest three seconds, and, unless that audio is silent, asks
// the model how human, machine-made or other it sounds. The scores are smoothed, decay towards
// "other" while the newest second is silent, and reach the owner on the main executor with
// the short-block levels of the tick's newest half second.
//
// Nothing here stops the ticks: a missing system-audio tap or model only means readings that
// decay or stay as they are; the next start tries both again. Construction touches no device
// and loads no model.

#include "app/voicecheck/Reading.h"
#include "app/voicecheck/VoiceModel.h"
#include "platform/Executor.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vvx::voicecheck {

class VoiceCheck {
  public:
    using Reading = voicecheck::Reading;

    static constexpr std::int64_t tickNanos = 500'000'000;
    static constexpr int window = modelWindow; // 3 s at 16 kHz
    static constexpr int newest = 16000;       // the silence gate's newest second
    static constexpr int scratchSize = 96000;  // 2 s at 48 kHz per read from the tap
    static constexpr double rate = 16000.0;
    static constexpr float silenceDbfs = -55.0f; // strictly below is silent
    static constexpr float keep = 0.7788008f;    // per tick: exp(-0.5 s / 2 s)
    static constexpr float take = 0.22119921f;
    static constexpr float decay = 0.5576016f; // per silent tick: exp(-0.5 s / 0.855 s)
    static constexpr float decayToOther = 0.44239843f;

    // The system-audio capture as the classifier uses it: started on creation.
    class Tap {
      public:
        virtual ~Tap() = default;
        virtual std::int64_t read(std::span<float> destination) = 0;
        virtual double sampleRate() const = 0;
        virtual void pause() = 0;
    };

    struct Services {
        // A started tap of everything played; throws (EngineError) when there is none.
        std::function<std::unique_ptr<Tap>()> openTap;
        // The model file, or nothing when the program ships none.
        std::function<std::optional<std::filesystem::path>()> locateModel;
        // Throws with a description when the file is unusable.
        std::function<std::unique_ptr<VoiceModel>(const std::filesystem::path&)> loadModel;
    };

    // Works on its own serial queue "voice-check"; delivers on main.
    VoiceCheck(platform::Executor& main, Services services);
    // Works on `queue` (which must run tasks one at a time); for tests.
    VoiceCheck(platform::Executor& queue, platform::Executor& main, Services services);
    ~VoiceCheck();
    VoiceCheck(const VoiceCheck&) = delete;
    VoiceCheck& operator=(const VoiceCheck&) = delete;

    // Set on the main thread before the first start; called on main.
    void setOnReading(std::function<void(const Reading&)> callback);
    void setOnLevels(std::function<void(const std::vector<float>&)> callback);
    // 16 kHz samples that replace the system audio; set before the first start.
    void setTestSource(std::function<std::vector<float>()> source);

    // Both return at once; the work runs on the queue.
    void start();
    void stop();

  private:
    struct State;

    std::unique_ptr<platform::SerialQueue> ownQueue_;
    std::shared_ptr<State> state_;
};

} // namespace vvx::voicecheck
