#pragma once
// Tells its owner whether any app records from one device (the virtual microphone), the stick's
// call from inside this application included: once at construction and then after every change,
// in order, on the main executor. The reads run on the queue "veilvox.recording-watch" that all
// recording watchers share. A report that arrives after the watcher is gone does nothing.

#include "platform/AudioSystem.h"
#include "platform/Executor.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vvx::control {

class RecordingWatcher {
  public:
    // Registers, then reads and reports once on the constructing thread. A failed registration
    // or read is logged; a read that fails reports false. The audio system must outlive the
    // watcher.
    RecordingWatcher(platform::AudioSystem& system, std::uint32_t device, platform::Executor& main,
                     std::function<void(bool)> onChange);
    // Waits for a read in progress, so nothing touches the audio system afterwards.
    ~RecordingWatcher();
    RecordingWatcher(const RecordingWatcher&) = delete;
    RecordingWatcher& operator=(const RecordingWatcher&) = delete;

    std::uint32_t device() const { return device_; }
    bool isListening() const { return token_ != 0; }

    // The queue every recording watcher reads on, created on first use.
    static platform::SerialQueue& queue();

  private:
    struct State {
        platform::AudioSystem& system;
        std::uint32_t device;
        platform::Executor& main;
        std::function<void(bool)> onChange;
        std::atomic<bool> alive{true};
    };
    static void readAndPost(const std::shared_ptr<State>& state);

    platform::AudioSystem& system_;
    const std::uint32_t device_;
    std::shared_ptr<State> state_;
    std::uint64_t token_ = 0;
};

} // namespace vvx::control
