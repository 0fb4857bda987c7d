/*
 * Loads the sealed model once on the executor, then runs it there on samples that submit copies,
 * with at most one run pending and at most one per second. Three atomics carry the hand-off
 * between threads: enabled_ opens submit once loading ends, busy_ marks a pending run, and
 * nextRun_ holds the time the next run may start. run publishes the mean square as bits that
 * summary reads back.
 */
#include "engine/profile/AudioProfileWorker.h"

#include <bit>
#include <fstream>
#include <iterator>

namespace vvx::engine {

AudioProfileWorker::AudioProfileWorker(std::optional<std::filesystem::path> resource, Unseal unseal,
                                       platform::Executor& queue, const platform::Clock& clock)
    : resource_(std::move(resource)), unseal_(std::move(unseal)), queue_(queue), clock_(clock) {}

void AudioProfileWorker::start() {
    // exchange lets only the first call post the load.
    if (started_.exchange(true)) return;
    queue_.post([this] { load(); });
}

// Every failure is silent and final: the worker stays disabled for the life of the process.
void AudioProfileWorker::load() {
    if (!resource_) return;
    std::ifstream in(*resource_, std::ios::binary);
    if (!in) return;
    const std::vector<std::uint8_t> sealed{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return;
    auto plain = unseal_ ? unseal_(sealed) : std::nullopt;
    if (!plain) return;
    try {
        network_.emplace(*plain);
    } catch (const std::exception&) {
        return;
    }
    // This is a warm-up run on 512 zeros. busy_ is set because run clears it, and the warm-up
    // counts in runs_. submit stays shut until it has ended.
    busy_.store(true, std::memory_order_relaxed);
    run(std::vector<float>(AudioProfileNetwork::maxSamples, 0.0f));
    enabled_.store(true, std::memory_order_release);
}

void AudioProfileWorker::submit(std::span<const float> samples) {
    if (samples.empty() || !enabled_.load(std::memory_order_acquire)) return;
    const std::int64_t now = clock_.nowNanos();
    if (now < nextRun_.load(std::memory_order_acquire)) return;
    if (busy_.exchange(true, std::memory_order_acq_rel)) return;
    // Checked again once busy_ is held, because a run scheduled and finished since the first look
    // may have moved nextRun_.
    if (now < nextRun_.load(std::memory_order_acquire)) {
        busy_.store(false, std::memory_order_release);
        return;
    }
    nextRun_.store(now + 1'000'000'000, std::memory_order_release);
    const std::size_t n = std::min<std::size_t>(samples.size(), AudioProfileNetwork::maxSamples);
    // Copies at most 512 samples, so a 1,600-sample block sends only its first 512. The caller's
    // span need not outlive this call.
    queue_.post([this, copy = std::vector<float>(
                           samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n))] {
        run(copy);
    });
}

void AudioProfileWorker::run(const std::vector<float>& samples) {
    if (network_) {
        const auto out = network_->forward(samples);
        double sum = 0;
        for (float v : out)
            sum += static_cast<double>(v) * static_cast<double>(v);
        const double mean = out.empty() ? 0.0 : sum / static_cast<double>(out.size());
        // Stored as bits in an integer atomic; summary casts them back to a double.
        summaryBits_.store(std::bit_cast<std::uint64_t>(mean), std::memory_order_release);
        runs_.fetch_add(1, std::memory_order_acq_rel);
    }
    busy_.store(false, std::memory_order_release);
}

double AudioProfileWorker::summary() const noexcept {
    return std::bit_cast<double>(summaryBits_.load(std::memory_order_acquire));
}

} // namespace vvx::engine
