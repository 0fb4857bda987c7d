#pragma once
// Everything the shell runs on, made in dependency order: the audio system, settings, queues,
// the router's engine, the lock sound, power, permissions, web services, terms, the virtual
// microphone's installer, the widget model, the stick manager, usage statistics and the updater. It
// answers the shell's Services port with them.

#include "app/accessory/AccessoryManager.h"
#include "app/accessory/LinkReactor.h"
#include "app/accessory/ModemLines.h"
#include "app/accessory/StickFinder.h"
#include "app/accessory/StickViewState.h"
#include "app/control/LiveRouterEngine.h"
#include "app/control/LockSound.h"
#include "app/control/WidgetModel.h"
#include "app/setup/CurlHttpClient.h"
#include "app/setup/DriverInstaller.h"
#include "app/setup/FeedUpdateFramework.h"
#include "app/setup/Onboarding.h"
#include "app/setup/Permissions.h"
#include "app/setup/Terms.h"
#include "app/setup/Updater.h"
#include "app/setup/UsageStats.h"
#include "app/shell/LoginItem.h"
#include "app/shell/ShellPorts.h"
#include "app/shell/views/UpdateWindow.h"
#include "app/shell/views/VoiceCheckHost.h"
#include "platform/Clock.h"
#include "platform/NamedThread.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/keyring/SecretServiceKeyring.h"
#include "platform/power/PowerState.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/settings/FileSettingsStore.h"

#include <memory>
#include <thread>

namespace vvx::app {

class AppServices final : public shell::Services {
  public:
    explicit AppServices(platform::Executor& main);
    ~AppServices() override;

    // The question as a modal alert; true when the first button was chosen.
    static bool runAlert(const setup::Alert& alert);

    platform::SettingsStore& settings() { return settings_; }
    setup::HttpClient& http() { return http_; }
    setup::UsageStats& stats() { return stats_; }
    // Present once the updater was created.
    setup::FeedUpdateFramework* updateFramework() { return framework_.get(); }
    // The settings file goes when the services end, after everything that writes it stopped.
    void deleteSettingsAtExit() { deleteSettings_ = true; }
    control::WidgetModel& model() { return *model_; }
    setup::Terms& terms() { return terms_; }
    setup::DriverInstaller& installer() { return installer_; }
    // What the set-up window's logic needs; openSettings shows the desktop's sound settings.
    setup::Onboarding::Environment onboardingEnvironment(std::function<void()> openSettings);
    // The stick as its views see it; a stick never found until the stick manager starts.
    accessory::StickPort& stick() { return stickPort_; }
    // Told on the main thread of every change of the stick's observed state.
    std::function<void()> onStickChange;

    void startAudioProfile() override;
    void preloadStage() override;
    VoiceCheckHost& voiceCheck() { return *voiceCheck_; }
    void startVoiceCheck() override { voiceCheck_->controller().start(); }
    void stopVoiceCheck() override { voiceCheck_->stopListening(); }
    void refreshVoiceCheck() override { voiceCheck_->controller().refresh(); }
    void toggleVoiceCheckWindow() override { voiceCheck_->controller().toggleWindow(); }
    bool reopenVoiceCheckWindow() override { return voiceCheck_->controller().reopen(); }
    bool voiceCheckDockActive() const { return voiceCheck_->controller().dockActive(); }
    // The stick manager is made on first use and started once.
    void startAccessory(std::function<void()> onAttention) override;
    void stopAccessory() override;
    bool firmwareBusy() const override;
    void createUpdater(std::function<bool()> isBusy,
                       std::function<void(std::optional<std::string>)> onRequired) override;
    void checkForUpdatesInBackground() override;
    void checkForUpdatesNow() override;
    void startUsageStats(std::function<Snapshot()> snapshot, std::function<bool()> canAsk) override;
    void refreshTerms(std::function<void()> completion) override;
    std::int64_t currentTermsVersion() const override { return terms_.current().version; }

  private:
    void onLinkThreadAndWait(std::function<void()> task);

    platform::Executor& main_;
    platform::FileSettingsStore settings_;
    platform::PulseAudioSystem audio_;
    platform::SerialQueue devices_{"veilvox.devices"};
    platform::SerialQueue tap_{"veilvox.tap"};
    platform::SerialQueue background_{"veilvox.passthru"};
    platform::SerialQueue installQueue_{"veilvox.install"};
    platform::SerialQueue setupState_{"veilvox.setup-state"};
    control::LiveRouterEngine engine_{audio_};
    control::LockSound lockSound_{audio_};
    setup::Permissions permissions_{main_, audio_, setupState_};
    setup::CurlHttpClient http_{main_};
    platform::SystemCommandRunner commands_;
    setup::Terms terms_;
    setup::DriverInstaller installer_;
    std::unique_ptr<control::WidgetModel> model_;
    std::unique_ptr<VoiceCheckHost> voiceCheck_;
    // The stick link's thread ("veilvox.accessory") and the firmware installer's queue.
    accessory::LinkReactor linkReactor_{platform::SystemClock::instance()};
    platform::NamedThread linkThread_{"veilvox.accessory", 0, [this] { linkReactor_.run(); }};
    platform::SerialQueue flashQueue_{"veilvox.stick-flash"};
    accessory::UdevStickFinder stickFinder_;
    accessory::TtyModemLines modemLines_;
    platform::SecretServiceKeyring keyring_;
    std::unique_ptr<accessory::LockModel> stickLock_;
    std::unique_ptr<accessory::AccessoryManager> accessory_;
    accessory::ManagerStickPort stickPort_{
        [this] { return accessory_.get(); },
        [this] { return stickLock_ ? stickLock_->phase() : accessory::LockModel::Phase::off; },
        audio_};
    std::unique_ptr<platform::PowerMonitor> power_;
    setup::UsageStats stats_;
    shell::AutostartEntry loginItem_;
    std::unique_ptr<setup::FeedUpdateFramework> framework_;
    std::unique_ptr<setup::Updater> updater_;
    // The window of the checks the user asks for, made at the first.
    std::unique_ptr<UpdateWindow> updateWindow_;
    std::thread preload_;
    bool deleteSettings_ = false;
};

} // namespace vvx::app
