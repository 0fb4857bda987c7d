/*
 * StubStage passes each block through unchanged, or through transform if one is set, and counts
 * the samples it has seen. Its warmUp blocks on a condition variable while a hold is set. A test
 * can call holdWarmUp, start the warm-up on another thread, wait for waitUntilInWarmUp, and then
 * releaseWarmUp. addDevice registers a device whose name is its uid.
 */
#pragma once
// What the live-path tests share: a protection stage the test controls, and devices on the
// simulated server.

#include "engine/io/AudioDevice.h"
#include "engine/stage/ProtectionStage.h"
#include "platform/SimulatedAudioSystem.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace vvx::testing {

// Identity unless told otherwise; its warm-up can be held until the test releases it.
class StubStage final : public engine::ProtectionStage {
  public:
    std::function<std::vector<float>(std::span<const float>)> transform;
    std::atomic<std::int64_t> seen{0};
    engine::ProtectorStats reported; // what stats() returns

    std::vector<float> process(std::span<const float> block) override {
        seen += static_cast<std::int64_t>(block.size());
        // Without a transform, the output is a copy of the input.
        return transform ? transform(block) : std::vector<float>(block.begin(), block.end());
    }
    void warmUp(std::optional<double>) override {
        std::unique_lock lock(mutex_);
        // Announced before the wait, so waitUntilInWarmUp wakes even while the hold keeps this
        // call blocked.
        inWarmUp_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
    }
    engine::ProtectorStats stats() const override { return reported; }
    engine::ProtectorStatus status() const override { return engine::statusOf(reported); }
    int latencyMs() const override { return 10; }

    // Only blocks warm-ups that reach their wait while hold_ is set.
    void holdWarmUp() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void releaseWarmUp() {
        {
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        // Notified after the lock is released, so woken waiters can take the mutex at once.
        changed_.notify_all();
    }
    void waitUntilInWarmUp() {
        std::unique_lock lock(mutex_);
        // inWarmUp_ is never cleared, so once a warm-up has started, later calls return
        // immediately.
        changed_.wait(lock, [&] { return inWarmUp_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool inWarmUp_ = false;
};

inline engine::AudioDevice addDevice(platform::SimulatedAudioSystem& sim, const std::string& uid,
                                     double rate, int inputs, int outputs) {
    platform::AudioDeviceInfo info;
    info.uid = uid;
    info.name = uid;
    info.inputChannels = inputs;
    info.outputChannels = outputs;
    info.sampleRate = rate;
    return engine::AudioDevice::fromId(sim, sim.addDevice(info));
}

} // namespace vvx::testing
