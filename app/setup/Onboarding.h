#pragma once
// The set-up window's logic, without a toolkit: the state its page shows, pushed whole as one
// JSON object whenever it changes, and the actions the page posts. The window (views/) draws
// the page and hands it here; everything the page shows is owned and every action performed
// here. Main thread only, except the two slow status checks, which run on the state queue.

#include "app/setup/DriverInstaller.h"
#include "app/setup/Permissions.h"
#include "app/setup/Terms.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::setup {

class Onboarding {
  public:
    // What the open window does for the logic.
    class Page {
      public:
        virtual ~Page() = default;
        // Evaluates script in the page; its result and errors are ignored.
        virtual void evaluate(const std::string& script) = 0;
        // Closes the window; the window then calls closed().
        virtual void closeWindow() = 0;
        // "Quit Veilvox?" as a sheet on the window: Quit ends the application, Back to Terms
        // leaves everything as it was.
        virtual void showDeclineSheet() = 0;
    };

    struct Environment {
        platform::Executor& main;
        platform::Executor& stateQueue; // "veilvox.setup-state": the two slow checks
        platform::SettingsStore& settings;
        Terms& terms;
        std::function<DriverInstaller::State()> driverStatus; // state queue
        // What an installed microphone's user should know (DriverInstaller::pendingRename);
        // asked only when driverStatus says installed.
        std::function<std::optional<std::string>()> driverNote; // state queue
        std::function<void(DriverInstaller::Completion)> installDriver;
        std::function<Permission()> microphonePermission;
        std::function<Permission()> systemAudioPermission; // state queue
        // The completions run on the main executor with the permission read afresh.
        std::function<void(std::function<void(Permission)>)> requestMicrophoneAccess;
        std::function<void(std::function<void(Permission)>)> requestSystemAudioAccess;
        std::function<void(PrivacyPane)> openPrivacySettings;
        std::function<bool()> launchAtLogin;
        std::function<void(bool)> applyLaunchAtLogin; // logs its own failure
        std::function<void(std::optional<bool>)> setShareStats;
        bool isLaptop = false;
        // Of the widget model.
        std::function<std::optional<std::string>()> realMic; // the active input's name
        std::function<void()> refreshMicAccess;
        std::function<void()> refreshDevices;
        std::function<void(bool)> setEchoCancellation;
    };

    static constexpr std::int64_t kPollNanos = 1'000'000'000;
    static constexpr double kTermsMaxAgeSeconds = 600;

    Onboarding(Environment environment, std::function<void()> onFinish);
    ~Onboarding();
    Onboarding(const Onboarding&) = delete;
    Onboarding& operator=(const Onboarding&) = delete;

    // The window opened with its page (before the page loads): starts the poll and a terms
    // refresh. The page must outlive the next closed().
    void opened(Page& page);
    // The window is going away, whatever closed it.
    void closed();
    bool isOpen() const { return page_ != nullptr; }

    // A message the page posted, as JSON text; anything but an object with a string "action"
    // naming one of the page's actions is ignored, and so is everything while the window is
    // closed.
    void handleMessage(std::string_view json);
    // Asks for a fresh push: the slow checks on the state queue, then pushState on main.
    void refreshState();
    void pushState(DriverInstaller::State status, std::optional<std::string> note,
                   Permission systemAudio);

    // The first screen of an opening: welcome, terms, install, mic or done.
    struct StartFacts {
        bool setupDone;
        std::int64_t acceptedTermsVersion;
        std::int64_t currentTermsVersion;
        DriverInstaller::State driver;
        Permission microphone;
    };
    static std::string_view startScreen(const StartFacts& facts);

    DriverInstaller::State driver() const { return driver_; }
    const std::optional<std::string>& driverError() const { return driverError_; }

  private:
    // Only with the window open (handleMessage checks), so page_ is set.
    void act(const nlohmann::json& message);
    void install();
    void installFinished(std::optional<DriverInstaller::Failure> failure);
    void schedulePoll();
    // Runs task on main later unless this object is gone by then.
    std::function<void()> guarded(std::function<void()> task) const;
    nlohmann::json stateObject() const;

    Environment env_;
    std::function<void()> onFinish_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Page* page_ = nullptr;
    platform::TimerHandle poll_;
    DriverInstaller::State driver_ = DriverInstaller::State::missing;
    std::optional<std::string> driverError_;
    std::optional<std::string> driverNote_; // shown with an installed microphone
    std::optional<std::string> lastSent_;
    bool sentStart_ = false;
};

} // namespace vvx::setup
