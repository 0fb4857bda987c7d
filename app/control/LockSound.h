#pragma once
// The click played when the user's wish to protect changes: "lock.mp3" decoded once, then
// played on the default output on the queue "veilvox.locksound". A missing or unreadable file
// makes every play a silent no-op.

#include "platform/AudioSystem.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace vvx::control {

class LockSound {
  public:
    static constexpr float volume = 0.8f;

    // Queues the decoding of the bundle's "lock.mp3".
    explicit LockSound(platform::AudioSystem& system);
    // Queues the decoding of file (none: no sound).
    LockSound(platform::AudioSystem& system, std::optional<std::filesystem::path> file);
    // Waits for queued plays to be handled; a click still sounding is cut off.
    ~LockSound();
    LockSound(const LockSound&) = delete;
    LockSound& operator=(const LockSound&) = delete;

    // From any thread, never waits: the click starts again from its beginning.
    void play();

    // For tests: waits until everything queued so far has run.
    void flush() {
        queue_.sync([] {});
    }

  private:
    struct Clip {
        std::vector<float> samples; // mono, at the volume above
        double sampleRate = 0;
    };
    struct Playback;

    void load(const std::filesystem::path& file);
    void start();

    platform::AudioSystem& system_;
    std::shared_ptr<const Clip> clip_;              // on the queue only
    std::unique_ptr<platform::AudioStream> stream_; // on the queue only
    std::uint64_t plays_ = 0;                       // on the queue only
    platform::SerialQueue queue_{"veilvox.locksound"};
};

} // namespace vvx::control
