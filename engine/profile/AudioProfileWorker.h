#pragma once
// Runs the audio-profile network in the background over at most one 512-sample excerpt a
// second of the protected microphone. The submitting (protector) thread never waits: it drops
// every block while a run is pending or less than a second has passed.

#include "engine/profile/AudioProfileNetwork.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vvx::engine {

class AudioProfileWorker {
  public:
    // Turns the resource file's bytes into the plain model bytes; absent when they don't unseal.
    using Unseal =
        std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)>;

    AudioProfileWorker(std::optional<std::filesystem::path> resource, Unseal unseal,
                       platform::Executor& queue, const platform::Clock& clock);

    // Queues the one load of the network; later calls do nothing.
    void start();
    // From the protector thread, for every 16 kHz input block.
    void submit(std::span<const float> samples);

    bool enabled() const noexcept { return enabled_.load(std::memory_order_acquire); }
    std::int64_t runs() const noexcept { return runs_.load(std::memory_order_acquire); }
    // Mean square of the last run's output.
    double summary() const noexcept;

  private:
    void load();
    void run(const std::vector<float>& samples);

    std::optional<std::filesystem::path> resource_;
    Unseal unseal_;
    platform::Executor& queue_;
    const platform::Clock& clock_;
    std::atomic<bool> started_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> busy_{false};
    std::atomic<std::int64_t> nextRun_{0};
    std::optional<AudioProfileNetwork> network_;
    std::atomic<std::uint64_t> summaryBits_{0};
    std::atomic<std::int64_t> runs_{0};
};

} // namespace vvx::engine
