#include "engine/io/InputUnit.h"

#include "engine/io/CheckStatus.h"

namespace vvx::engine {

InputUnit::InputUnit(platform::AudioSystem& system, AudioDevice device,
                     std::shared_ptr<SPSCRing> ring, std::int64_t latencyFrames,
                     platform::StreamPriority priority)
    : device_(std::move(device)), sampleRate_(device_.sampleRate), ring_(std::move(ring)),
      clock_(sampleRate_) {
    platform::StreamRequest request;
    request.direction = platform::Direction::input;
    request.deviceId = device_.id;
    request.sampleRate = sampleRate_;
    request.channels = 1;
    request.latencyFrames = latencyFrames;
    request.name = "Veilvox input";
    request.priority = priority;
    platform::StreamCallbacks callbacks;
    callbacks.onInput = [this](const platform::InputBlock& block) { deliver(block); };
    auto opened = system.openStream(request, std::move(callbacks));
    checkStatus(opened.failure.status, unitStep(opened.failure.stage, platform::Direction::input));
    stream_ = std::move(opened.stream);
}

InputUnit::~InputUnit() {
    stream_.reset(); // no callback runs after this
}

void InputUnit::start() {
    checkStatus(stream_->start().status, "start input");
}

void InputUnit::stop() {
    stream_->stop();
}

void InputUnit::deliver(const platform::InputBlock& block) noexcept {
    // Audio the server lost arrives without samples: nothing reaches the ring or the clock.
    if (!block.samples || block.frames <= 0) return;
    // Blocks of any size go to the ring whole; what does not fit is counted, not waited for.
    const std::int64_t frames = block.frames;
    const std::int64_t written = ring_->write(block.samples, frames);
    clock_.advance(block.hostTimeNanos, written);
    if (onWrite_) onWrite_();
    framesIn_.fetch_add(frames, std::memory_order_relaxed);
    if (written < frames) overflows_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace vvx::engine
