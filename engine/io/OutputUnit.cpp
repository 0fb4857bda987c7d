#include "engine/io/OutputUnit.h"

#include "engine/io/CheckStatus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vvx::engine {
namespace {

// How late past the start gate a device may ask for its first block before the backlog it finds
// counts as surplus, unless the start delay is longer.
constexpr std::int64_t kLateAllowanceNanos = 200'000'000;

std::int64_t framesToNanos(std::int64_t frames, double sampleRate) {
    return static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / sampleRate);
}

// 2 ms of the nominal rate, at least one sample.
std::int64_t twoMilliseconds(double sampleRate) {
    const auto rate = static_cast<std::int64_t>(sampleRate);
    return rate >= 500 ? rate / 500 : 1;
}

} // namespace

OutputUnit::OutputUnit(platform::AudioSystem& system, AudioDevice device,
                       std::shared_ptr<SPSCRing> ring, std::int64_t latencyFrames,
                       const platform::Clock& clock, platform::StreamPriority priority)
    : device_(std::move(device)), sampleRate_(device_.sampleRate),
      channels_(device_.outputChannels > 1 ? 2 : 1), ring_(std::move(ring)), clock_(clock),
      maxDrop_(twoMilliseconds(sampleRate_)), fade_(maxDrop_),
      stallExcess_(static_cast<std::int64_t>(sampleRate_ * 0.2)),
      scratch_(std::make_unique<float[]>(maxFrames)), fillTarget_(sampleRate_, maxDrop_) {
    platform::StreamRequest request;
    request.direction = platform::Direction::output;
    request.deviceId = device_.id;
    request.sampleRate = sampleRate_;
    request.channels = channels_;
    request.latencyFrames = latencyFrames;
    request.name = "Veilvox output";
    request.priority = priority;
    platform::StreamCallbacks callbacks;
    callbacks.onOutput = [this](const platform::OutputBlock& block) { render(block); };
    auto opened = system.openStream(request, std::move(callbacks));
    checkStatus(opened.failure.status, unitStep(opened.failure.stage, platform::Direction::output));
    stream_ = std::move(opened.stream);
}

OutputUnit::~OutputUnit() {
    stream_.reset(); // no callback runs after this
}

void OutputUnit::start() {
    checkStatus(stream_->start().status, "start output");
}

void OutputUnit::stop() {
    stream_->stop();
}

void OutputUnit::stampFirstArrival() noexcept {
    // Called before every write: once stamped, the clock is not read again.
    if (firstArrival_.load(std::memory_order_relaxed) != 0) return;
    // 0 means "no stamp yet", so a clock that reads 0 stamps 1.
    std::int64_t unset = 0;
    firstArrival_.compare_exchange_strong(unset, std::max<std::int64_t>(clock_.nowNanos(), 1),
                                          std::memory_order_release, std::memory_order_relaxed);
}

void OutputUnit::render(const platform::OutputBlock& block) noexcept {
    // The server may ask for more than one pass holds: every frame it asked for gets written.
    for (std::int64_t done = 0; done < block.frames;) {
        const std::int64_t frames = std::min(maxFrames, block.frames - done);
        const std::int64_t playTime =
            block.playTimeNanos != 0 ? block.playTimeNanos + framesToNanos(done, sampleRate_) : 0;
        renderPass(block.samples + done * block.channels, frames, block.channels, playTime);
        done += frames;
    }
}

bool OutputUnit::gateOpens() const noexcept {
    const std::int64_t buffered = ring_->available();
    if (prefill_ >= 1) return buffered >= prefill_;
    const std::int64_t first = firstArrival_.load(std::memory_order_acquire);
    if (first == 0 || buffered < 1) return false;
    const std::int64_t elapsed = clock_.nowNanos() - first;
    return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= startDelayNanos_;
}

bool OutputUnit::dropStaleStart() noexcept {
    // Only a unit that bounds its backlog drops: with no high-water mark nothing ever goes.
    if (prefill_ >= 1 || highWater_ < 1) return false;
    // The start delay is the cushion playback begins with. A device that asks for its first
    // block late, as an idle sink does that finishes a long block first, finds more than that
    // waiting; played, the surplus would stay as delay for the whole session (the trim above the
    // high-water mark never takes the backlog below the mark). A device late by up to another
    // start delay, and at least 200 ms, plays all of it: what a producer wrote at once is no
    // surplus, and scheduling alone never makes a device that late.
    const auto delay = static_cast<std::int64_t>(startDelayNanos_);
    const std::int64_t late = clock_.nowNanos() - firstArrival_.load(std::memory_order_acquire) -
                              delay - std::max<std::int64_t>(delay, kLateAllowanceNanos);
    if (late <= 0) return false;
    const auto cushion =
        static_cast<std::int64_t>(static_cast<double>(startDelayNanos_) * sampleRate_ / 1e9);
    const std::int64_t stale = ring_->available() - std::max<std::int64_t>(cushion, 1);
    if (stale < 1) return false;
    catchUps_.fetch_add(1, std::memory_order_relaxed);
    trimmed_.fetch_add(ring_->discard(stale), std::memory_order_relaxed);
    return true;
}

void OutputUnit::stampFirstAudible(const float* samples, std::int64_t frames,
                                   std::int64_t playTime) noexcept {
    if (firstAudible_.load(std::memory_order_relaxed) != 0) return;
    const float* audible = std::find_if(samples, samples + frames, [](float s) { return s != 0; });
    if (audible == samples + frames) return;
    const std::int64_t start = playTime != 0 ? playTime : clock_.nowNanos();
    firstAudible_.store(
        std::max<std::int64_t>(start + framesToNanos(audible - samples, sampleRate_), 1),
        std::memory_order_release);
}

void OutputUnit::renderPass(float* out, std::int64_t frames, int channels,
                            std::int64_t playTime) noexcept {
    const auto samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    if (silenced_.load(std::memory_order_relaxed)) {
        std::fill_n(out, samples, 0.0f);
        return;
    }
    bool fadeIn = false;
    if (!started_) {
        if (!gateOpens()) {
            std::fill_n(out, samples, 0.0f);
            return;
        }
        started_ = true;
        fadeIn = dropStaleStart();
    }

    if (highWater_ >= 1) {
        const std::int64_t backlog = ring_->available();
        std::int64_t drop = 0;
        if (backlog > highWater_) {
            // Jitter leaves the backlog a little above the mark: 2 ms a pass takes it back
            // unheard. A stall leaves it far above, and at 2 ms a pass its delay would linger
            // for many seconds: the excess goes at once.
            const bool stalled = backlog - highWater_ > std::max(highWater_, stallExcess_);
            drop = stalled ? backlog - highWater_ : std::min(maxDrop_, backlog - highWater_);
            if (stalled) catchUps_.fetch_add(1, std::memory_order_relaxed);
        }
        if (followJitter_)
            drop += fillTarget_.pass(backlog - drop, frames,
                                     std::max<std::int64_t>(maxDrop_ - drop, 0));
        if (drop > 0) {
            trimmed_.fetch_add(ring_->discard(drop), std::memory_order_relaxed);
            fadeIn = true;
        }
    }

    float* scratch = scratch_.get();
    const std::int64_t got = ring_->read(scratch, frames);
    if (got < frames) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t f = std::min(got, underrunFade);
        const auto steps = static_cast<float>(std::max<std::int64_t>(f - 1, 1));
        for (std::int64_t j = 0; j < f; ++j)
            scratch[got - f + j] *= static_cast<float>(f - 1 - j) / steps;
        std::fill(scratch + got, scratch + frames, 0.0f);
    }

    if (fadeIn) {
        const std::int64_t m = std::min(fade_, frames);
        const double steps = static_cast<double>(std::max<std::int64_t>(m - 1, 1));
        for (std::int64_t i = 0; i < m; ++i)
            scratch[i] *= static_cast<float>(
                0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / steps));
    }

    stampFirstAudible(scratch, frames, playTime);
    for (std::int64_t i = 0; i < frames; ++i)
        std::fill_n(out + i * channels, channels, scratch[i]);
    framesOut_.fetch_add(frames, std::memory_order_relaxed);
}

} // namespace vvx::engine
