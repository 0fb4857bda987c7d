#include "engine/io/FillTarget.h"

#include <algorithm>

namespace vvx::engine {
namespace {

std::int64_t framesOf(double sampleRate, double ms) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(sampleRate * ms / 1000.0));
}

} // namespace

FillTarget::FillTarget(double sampleRate, std::int64_t maxDrop)
    : window_(framesOf(sampleRate, kWindowSeconds * 1000)),
      maxDrop_(std::max<std::int64_t>(1, maxDrop)), baseGuard_(framesOf(sampleRate, kBaseGuardMs)),
      maxGuard_(framesOf(sampleRate, kMaxGuardMs)),
      // A guard widened by an underrun comes back down by 1 ms per clean second.
      relax_(framesOf(sampleRate, kWindowSeconds)), guard_(baseGuard_) {
    published_.store(guard_, std::memory_order_relaxed);
}

void FillTarget::setGuard(std::int64_t samples) noexcept {
    guard_ = std::clamp(samples, baseGuard_, maxGuard_);
    published_.store(guard_, std::memory_order_relaxed);
}

std::int64_t FillTarget::pass(std::int64_t buffered, std::int64_t asked,
                              std::int64_t allowance) noexcept {
    const std::int64_t slack = buffered - asked;
    if (slack < 0) {
        // The device ran dry: what it lacked, and at least as much again as the guard, is what
        // the ring must hold from now on; nothing measured before counts any more.
        setGuard(std::max(2 * guard_, guard_ - slack));
        pending_ = 0;
        full_ = 0;
        played_ = 0;
        lowest_ = INT64_MAX;
        return 0;
    }
    lowest_ = std::min(lowest_, slack);
    played_ += asked;
    if (played_ >= window_) closeWindow();
    if (pending_ <= 0) return 0;
    // Never so much that this very read would run dry.
    const std::int64_t drop =
        std::max<std::int64_t>(0, std::min({pending_, maxDrop_, allowance, slack}));
    pending_ -= drop;
    // What was measured still holds, lower by what went: the slack keeps being followed.
    for (std::int64_t& low : lows_)
        low -= drop;
    lowest_ -= drop;
    return drop;
}

void FillTarget::closeWindow() noexcept {
    std::rotate(lows_.begin(), lows_.begin() + 1, lows_.end());
    lows_.back() = lowest_;
    full_ = std::min(full_ + 1, kWindows);
    lowest_ = INT64_MAX;
    played_ = 0;
    if (guard_ > baseGuard_) setGuard(guard_ - relax_);
    if (full_ < kWindows) return;
    const std::int64_t surplus = *std::min_element(lows_.begin(), lows_.end()) - guard_;
    pending_ = surplus >= maxDrop_ ? surplus : 0;
}

} // namespace vvx::engine
