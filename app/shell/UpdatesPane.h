#pragma once
// The Updates pane's logic: the running version, when updates were last looked for, a check on
// demand and the automatic-check setting, which belongs to the update framework; the pane keeps
// the value the framework reports after each write.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vvx::shell {

// "just now", "5 minutes ago", "yesterday", "3 weeks ago"... for a moment that many seconds
// back (a moment ahead reads "just now").
std::string relativeTime(std::int64_t secondsAgo);

class UpdatesPane {
  public:
    struct Controls {
        std::function<bool()> automaticChecks;
        std::function<void(bool)> setAutomaticChecks;
        std::function<std::optional<std::int64_t>()> lastCheck; // wall-clock seconds
        std::function<void()> checkNow;                         // a check the user asked for
        std::function<std::int64_t()> now;
    };
    static constexpr std::int64_t kRedrawNanos = 5'000'000'000;

    explicit UpdatesPane(Controls controls) : controls_(std::move(controls)) {}

    void refresh() { checksForUpdates_ = controls_.automaticChecks(); }
    bool checksForUpdates() const { return checksForUpdates_; }
    void setChecksForUpdates(bool on);
    void checkNow() { controls_.checkNow(); }

    // "Veilvox 0.1.0 (1)".
    static std::string versionLine();
    std::string lastCheckedText() const;

  private:
    Controls controls_;
    bool checksForUpdates_ = false;
};

} // namespace vvx::shell
