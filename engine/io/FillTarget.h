#pragma once
// How much an output ring needs to hold, learnt from the device's own timing: the lowest the
// ring ran just after each read (its slack) over the last two seconds says how much of what it
// holds no read ever needed. What lies above a guard is surplus, and surplus is delay heard for
// the whole session, so it goes, at most two milliseconds a pass, and is looked for again every
// half second, so that a backlog a late device left behind does not stay. An underrun widens
// the guard and starts the measuring over; clean seconds narrow it again. Audio-thread state only:
// no allocation, no locks.

#include <array>
#include <atomic>
#include <cstdint>

namespace vvx::engine {

class FillTarget {
  public:
    // maxDrop: the most a pass may drop (the unit's two milliseconds).
    FillTarget(double sampleRate, std::int64_t maxDrop);

    // One render pass, before its read: `buffered` samples in the ring, `asked` about to be
    // read, `allowance` what the pass may still drop. Returns how many of the oldest to drop
    // first, 0 to min(maxDrop, allowance).
    std::int64_t pass(std::int64_t buffered, std::int64_t asked, std::int64_t allowance) noexcept;

    // The slack the ring is held at, in samples. Any thread.
    std::int64_t guard() const noexcept { return published_.load(std::memory_order_relaxed); }

    static constexpr double kWindowSeconds = 0.5;
    static constexpr int kWindows = 4; // the measured span: two seconds
    static constexpr double kBaseGuardMs = 8;
    static constexpr double kMaxGuardMs = 40;

  private:
    void closeWindow() noexcept;
    void setGuard(std::int64_t samples) noexcept;

    const std::int64_t window_, maxDrop_, baseGuard_, maxGuard_, relax_;
    std::int64_t guard_;
    std::int64_t played_ = 0;         // in the current window
    std::int64_t lowest_ = INT64_MAX; // slack, in the current window
    std::array<std::int64_t, kWindows> lows_{};
    int full_ = 0;             // windows measured since the last underrun
    std::int64_t pending_ = 0; // surplus still to drop
    std::atomic<std::int64_t> published_{0};
};

} // namespace vvx::engine
