#pragma once
// Watches whether the status icon can be seen: one report (onHidden) once the icon has stayed
// hidden for 10 s, whether a full panel hides it or no tray host runs to show it at all; never
// while the screen is locked, and never within 15 s of start or of a wake, unlock or screen
// change. Main thread only; no toolkit.

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::shell {

class HiddenIconWatch {
  public:
    struct Probes {
        std::function<bool()> iconVisible; // false too while no tray host runs
        std::function<bool()> screenLocked;
    };
    static constexpr std::int64_t kGraceNanos = 15'000'000'000;
    static constexpr std::int64_t kHiddenNanos = 10'000'000'000;
    static constexpr std::int64_t kEventCheckNanos = 3'000'000'000;
    static constexpr std::int64_t kRecheckNanos = 2'000'000'000;

    // Starts the grace period and the first check 3 s later.
    HiddenIconWatch(Probes probes, platform::Executor& main, const platform::Clock& clock);
    ~HiddenIconWatch();
    HiddenIconWatch(const HiddenIconWatch&) = delete;
    HiddenIconWatch& operator=(const HiddenIconWatch&) = delete;

    std::function<void()> onHidden;
    void scheduleCheck(std::int64_t delayNanos);
    void checkVisibility();
    // A wake, an unlock, a session becoming active or a screen change.
    void restartGrace();
    // After a move: a visible icon ends the reported episode.
    void noteMoved(bool visible);
    bool reportedHidden() const { return reportedHidden_; }

    // The status item's next name: "Lock-" and one more than the number after "Lock-" in
    // current, or "Lock-1" when there is no such number or it would overflow.
    static std::string nextIconName(const std::string& current);
    // Renames the icon in the settings as a move does; returns the new name.
    static std::string renameForMove(platform::SettingsStore& settings);

  private:
    Probes probes_;
    platform::Executor& main_;
    const platform::Clock& clock_;
    std::shared_ptr<HiddenIconWatch*> self_;
    platform::TimerHandle pending_;
    bool reportedHidden_ = false;
    std::optional<std::int64_t> hiddenSince_;
    std::int64_t graceUntil_;
};

} // namespace vvx::shell
