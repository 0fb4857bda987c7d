/*
 * Keeps the system-audio tap's samples in a pending buffer and takes each microphone block's share
 * up to the microphone time. That share is resampled to 16 kHz and fed to the canceller ahead of
 * the block. taken_ counts tap samples already consumed, which turns a tap sample index into a
 * pending offset. Route checks, once per second of microphone, start or drop the canceller.
 */
#include "engine/session/EchoStage.h"

#include "engine/EngineError.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace vvx::engine {

EchoStage::EchoStage(RouteIsSpeaker isSpeaker, bool force, std::unique_ptr<EchoDump> dump,
                     const Aec3Functions& functions)
    : isSpeaker_(std::move(isSpeaker)), force_(force), dump_(std::move(dump)),
      functions_(functions) {}

void EchoStage::takeOn(std::shared_ptr<SystemAudioTap> tap) {
    tap_ = std::move(tap);
    // A new tap restarts from its own sample zero and may run at another rate, so alignment and
    // the lazily made resampler start over.
    resampler_.reset();
    pending_.clear();
    taken_ = 0;
    // Renewed only when one is running: a paused stage stays paused until its next route check.
    if (canceller_) canceller_ = makeCanceller();
}

std::unique_ptr<EchoCanceller> EchoStage::makeCanceller() const {
    try {
        return std::make_unique<EchoCanceller>(functions_);
    } catch (const EngineError&) {
        return nullptr;
    }
}

std::vector<float> EchoStage::alignedReference(std::optional<double> micTime) {
    if (!resampler_)
        resampler_.emplace(tap_->sampleRate(), 16000.0, StreamResampler::Phase::minimum);
    for (;;) {
        const auto n = tap_->read(scratch_);
        if (n == 0) break;
        pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + n);
    }
    const auto g = static_cast<std::int64_t>(pending_.size());
    std::int64_t h = g;
    if (micTime) {
        // Index minus taken_ is how many pending samples come before the microphone time, clamped
        // to between 0 and the pending count. With no time or no index, all pending samples go.
        if (auto index = tap_->clock().sampleAtTime(*micTime))
            h = std::max<std::int64_t>(std::min(*index - taken_, g), 0);
    }
    // At most one second of reference stays pending, whatever the clocks say.
    const auto second = static_cast<std::int64_t>(std::floor(tap_->sampleRate()));
    // At 48 kHz with 60,000 pending and 5,000 due, 12,000 go, leaving 48,000.
    if (g - h > second) h = g - second;
    auto ref = resampler_->process(std::span(pending_).first(static_cast<std::size_t>(h)));
    pending_.erase(pending_.begin(), pending_.begin() + h);
    taken_ += h;
    return ref;
}

void EchoStage::checkRoute() {
    // nextCheck_ starts at 0, so the first block runs a check.
    nextCheck_ = micSamples_ + routeCheckSamples;
    // The lines follow the canceller, not the route: a session that starts on headphones has
    // nothing to pause. A canceller that can't be made is tried again at the next check.
    if (force_ || isSpeaker_()) {
        if (!canceller_) {
            canceller_ = makeCanceller();
            if (canceller_)
                platform::logLine("LiveProtection: echo cancellation on (speaker output)");
        }
    } else if (canceller_) {
        canceller_.reset();
        platform::logLine("LiveProtection: echo cancellation paused (headphones)");
    }
}

std::vector<float> EchoStage::process(std::span<const float> block, std::optional<double> micTime) {
    if (!tap_) return {block.begin(), block.end()};
    // The reference is drained even without a canceller, so pending stays bounded and is already
    // lined up when a canceller starts.
    const auto ref = alignedReference(micTime);
    micSamples_ += static_cast<std::int64_t>(block.size());
    if (micSamples_ >= nextCheck_) checkRoute();
    if (!canceller_) return {block.begin(), block.end()};
    canceller_->feedReference(ref);
    auto result = canceller_->processCapture(block);
    if (dump_) dump_->append(block, ref, result);
    return result;
}

} // namespace vvx::engine
