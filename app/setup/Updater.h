#pragma once
// Connects the application to its update framework: a feed override limited to this machine, a
// required-update gate driven by updates the feed marks critical, an hourly silent probe so the
// gate works with automatic checks off, and the restart after an update postponed while a call
// runs. Main thread only.

#include "app/setup/Alert.h"
#include "app/setup/UpdateFramework.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::setup {

class Updater final : public UpdateFrameworkDelegate {
  public:
    struct Environment {
        UpdateFramework& framework;
        platform::Executor& main;
        platform::SettingsStore& settings;
        std::string runningBuild; // empty counts as "0"
        RunAlert runAlert;
    };

    static constexpr std::int64_t kProbeNanos = 3600'000'000'000;
    static constexpr std::int64_t kFirstProbeNanos = 5'000'000'000;
    static constexpr std::int64_t kCallCheckNanos = 2'000'000'000;

    // Restores the required-update state (calling onRequired before returning) and starts the
    // probes.
    Updater(Environment environment, std::function<bool()> isBusy,
            std::function<void(std::optional<std::string>)> onRequired);
    ~Updater() override;

    UpdateFramework& framework() { return env_.framework; }

    std::optional<std::string> feedOverride() override;
    void noteValidUpdate(const UpdateItem& item) override;
    void noUpdateFound() override { clearRequired(); }
    void stoppedWithError(const std::string& description) override;
    bool postponeRelaunch(const UpdateItem& item, std::function<void()> relaunch) override;

    static Alert relaunchAlert(const std::string& displayVersion);
    // Whether the version string orders after the running build.
    bool isNewerThanRunning(const std::string& version) const;

  private:
    void clearRequired();
    void probeForUpdates();
    void scheduleProbe(std::int64_t delay);
    void waitForCallEnd(std::function<void()> relaunch);

    Environment env_;
    std::function<bool()> isBusy_;
    std::function<void(std::optional<std::string>)> onRequired_;
    // Pending timers stop acting once the updater is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vvx::setup
