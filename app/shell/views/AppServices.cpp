/*
 * Builds and owns every service the shell runs on and wires them together through lambdas that
 * capture this, so each service reaches the others only through the environment handed to it. The
 * constructor fills the terms, installer and statistics environments in its initializer list, then
 * makes the widget model, the power monitor and the voice check host, whose lambdas read members
 * made before them. The stick manager and the updater are made later on request: startAccessory
 * needs the model, and both update checks dereference the framework that createUpdater makes. The
 * destructor drains queues and the link thread before any member goes, and removes the settings
 * last when asked.
 */
#include "app/shell/views/AppServices.h"

#include "app/accessory/StickAdvertisement.h"
#include "app/control/InputTap.h"
#include "app/qtkit/Notices.h"
#include "engine/profile/AudioProfile.h"
#include "engine/stage/FrameStage.h"
#include "platform/BundleResource.h"
#include "platform/CpuBrand.h"
#include "platform/Log.h"
#include "platform/bluetooth/BlueZCentral.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUuid>

#include <chrono>
#include <ctime>
#include <future>

namespace vvx::app {

namespace {

// Seconds since the epoch from std::time, the wall clock given to statistics and updates and the
// fallback install date.
std::int64_t utcNow() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

bool AppServices::runAlert(const setup::Alert& alert) {
    QMessageBox* box =
        makeAlert(QString::fromStdString(alert.title), QString::fromStdString(alert.text));
    // Turned off so closing the box doesn't delete it: the unique_ptr below deletes it once
    // runAlert returns, after clickedButton has been read.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    const std::unique_ptr<QMessageBox> owned(box);
    QPushButton* first =
        box->addButton(QString::fromStdString(alert.firstButton),
                       alert.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    // A second button exists only when the alert gives it a label; with none, second stays null
    // and the default falls to the first button.
    QPushButton* second =
        alert.secondButton.empty()
            ? nullptr
            : box->addButton(QString::fromStdString(alert.secondButton), QMessageBox::RejectRole);
    // Return never takes the choice that destroys something.
    box->setDefaultButton(alert.destructive && second ? second : first);
    box->exec();
    // True only when the first button was clicked; the second button, or closing the box another
    // way, gives false.
    return box->clickedButton() == first;
}

namespace {

// Granted and denied map across; unknown, and any value outside the switch, end as unknown.
control::WidgetModel::MicAccess micAccess(setup::Permission permission) {
    switch (permission) {
    case setup::Permission::granted:
        return control::WidgetModel::MicAccess::granted;
    case setup::Permission::denied:
        return control::WidgetModel::MicAccess::denied;
    case setup::Permission::unknown:
        break;
    }
    return control::WidgetModel::MicAccess::unknown;
}

// The level meter behind the waveform: an input tap whose unit runs until stop.
class TapMeter final : public control::WidgetModel::LevelMeter {
  public:
    // The tap's unit starts as soon as a meter is made; it runs until stop, while the tap itself
    // lives as long as the meter's last shared owner.
    TapMeter(platform::AudioSystem& audio, const engine::AudioDevice& device)
        : tap_(audio, device) {
        tap_.unit().start();
    }
    std::optional<float> level() override { return tap_.level(); }
    void stop() override { tap_.unit().stop(); }

  private:
    control::InputTap tap_;
};

// The widget model as the stick's front button and screen see it.
class WidgetModelLock final : public accessory::LockModel {
  public:
    explicit WidgetModelLock(control::WidgetModel& model) : model_(model) {}
    // Starting and protecting map across; off, and any value outside the switch, end as off.
    Phase phase() const override {
        switch (model_.phase()) {
        case control::WidgetModel::Phase::starting:
            return Phase::starting;
        case control::WidgetModel::Phase::protecting:
            return Phase::protecting;
        case control::WidgetModel::Phase::off:
            break;
        }
        return Phase::off;
    }
    bool passingThrough() const override { return model_.passingThrough(); }
    bool wantsProtection() const override { return model_.wantsProtection(); }
    void toggleLock() override { model_.toggleLock(); }

  private:
    control::WidgetModel& model_;
};

} // namespace

AppServices::AppServices(platform::Executor& main)
    : main_(main), terms_({http_, main_, platform::SystemClock::instance(), settings_,
                           platform::bundleResource("terms", "json").value_or(""),
                           setup::Terms::defaultAcceptanceFolder(), setup::AppInfo::current()}),
      installer_(
          {audio_, main_, installQueue_, commands_, platform::SystemClock::instance(),
           [](std::int64_t nanos) { std::this_thread::sleep_for(std::chrono::nanoseconds(nanos)); },
           setup::ConfigFolders::forUser(), setup::DriverInstaller::userLockFile()}),
      stats_(
          {http_, main_, platform::SystemClock::instance(), utcNow, settings_,
           setup::AppInfo::current(),
           [this] {
               // The install date is estimated from the settings file's path; when no estimate
               // comes back, the current time stands in.
               return setup::UsageStats::estimateInstallDate({settings_.path()}).value_or(utcNow());
           },
           [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); },
           runAlert}),
      loginItem_(shell::AutostartEntry::defaultPath(), shell::thisProgram()) {
    // Changes are saved from the control queues too: the notice goes to the main loop.
    settings_.onSaveFailure([this](const std::string& text) {
        main_.post([text] {
            showProblem(QStringLiteral("Veilvox can’t save your settings"),
                        QString::fromStdString(text));
        });
    });
    // Every lambda here captures this and runs later, so each member it reads must outlive the
    // model, which the destructor's order keeps.
    model_ = std::make_unique<control::WidgetModel>(control::WidgetModel::Environment{
        audio_,
        settings_,
        main_,
        devices_,
        tap_,
        background_,
        platform::SystemClock::instance(),
        engine_,
        [this](std::function<void()> task) { devices_.sync(task); },
        [this] { lockSound_.play(); },
        [this] { return power_ ? power_->state() : platform::PowerState{}; },
        [this] { return micAccess(permissions_.microphonePermission()); },
        [this] { return terms_.current().version; },
        [this] { return installer_.status() == setup::DriverInstaller::State::update; },
        [this](const control::Source& source) -> std::shared_ptr<control::WidgetModel::LevelMeter> {
            // A fresh meter for each call, on the engine's device for that source's id.
            return std::make_shared<TapMeter>(audio_, engine_.audioDevice(source.id));
        },
        platform::cpuBrandString(),
        [this] { return setup::UsageStats::enabledSetting(settings_).value_or(false); },
        [this] { stats_.countSession(); },
        [this] { stats_.countEngineError(); },
        [this] { stats_.countSlowdown(); },
        [this](double ms) { stats_.recordRoundTime(ms); }});
    // Made after the model because its callback calls model_->powerChanged.
    power_ = std::make_unique<platform::PowerMonitor>(main_, [this] { model_->powerChanged(); });
    // A capture the server refuses is the microphone refusal; one that starts ends it. The model
    // reads the permission again only when that changed.
    audio_.setCaptureAccessObserver([this](bool refused) {
        // Only a change of state is recorded: a second refused capture while the permission is
        // already denied returns at once.
        const bool wasRefused = permissions_.microphonePermission() == setup::Permission::denied;
        if (refused == wasRefused) return;
        if (refused)
            permissions_.noteMicrophoneRefused();
        else
            permissions_.noteMicrophoneOpened();
        main_.post([this] {
            // model_ is checked since the destructor can reset it while this task is still queued
            // on the main loop.
            if (model_) model_->refreshMicAccess();
        });
    });
    // The process's command-line arguments are copied as std::string for the voice check host.
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments())
        arguments.push_back(a.toStdString());
    voiceCheck_ = std::make_unique<VoiceCheckHost>(main_, audio_, settings_, std::move(arguments));
}

AppServices::~AppServices() {
    // Work still queued (a device scan, say) uses the model and the services it reads: it
    // finishes while they exist, before the members go in reverse order.
    for (platform::SerialQueue* queue :
         {&devices_, &tap_, &background_, &installQueue_, &setupState_})
        queue->sync([] {});
    // The voice check host and the stick manager go while the link thread still runs, so whatever
    // they post there can still finish.
    voiceCheck_.reset();
    accessory_.reset();
    // The manager hands its links to their thread to be released there: let that run first.
    onLinkThreadAndWait([] {});
    // Stopping the reactor ends linkReactor_.run on the link thread; the wait after it is bounded,
    // so shutdown doesn't hang on that thread.
    linkReactor_.stop();
    linkThread_.waitFor(2'000'000'000);
    // A std::thread still joinable at destruction ends the program, so the preload thread is
    // joined here.
    if (preload_.joinable()) preload_.join();
    // Everything that can write settings (power monitor, updater, framework, model) goes first, so
    // removeAll is the last change to the file.
    if (deleteSettings_) {
        power_.reset();
        updater_.reset();
        framework_.reset();
        model_.reset();
        settings_.removeAll();
    }
}

setup::Onboarding::Environment
AppServices::onboardingEnvironment(std::function<void()> openSettings) {
    return {
        main_,
        setupState_,
        settings_,
        terms_,
        [this] { return installer_.status(); },
        [this] { return installer_.pendingRename(); },
        [this](setup::DriverInstaller::Completion done) { installer_.install(std::move(done)); },
        [this] { return permissions_.microphonePermission(); },
        [this] { return permissions_.systemAudioPermission(); },
        [this](std::function<void(setup::Permission)> done) {
            // model_ is dereferenced here, so this environment relies on the model made in the
            // constructor; the request carries the active input's id, or none.
            const auto& input = model_->activeInput();
            permissions_.requestMicrophoneAccess(
                input ? std::optional<std::uint32_t>(input->id) : std::nullopt, std::move(done));
        },
        [this](std::function<void(setup::Permission)> done) {
            permissions_.requestSystemAudioAccess(std::move(done));
        },
        [openSettings = std::move(openSettings)](setup::PrivacyPane) { openSettings(); },
        [this] { return loginItem_.enabled(); },
        [this](bool on) {
            // setEnabled returns an error text on failure; it is only logged, and the entry keeps
            // whatever state it had.
            if (auto error = loginItem_.setEnabled(on))
                platform::logLine(std::string("Veilvox: launch at login ") + (on ? "on" : "off") +
                                  " failed: " + *error);
        },
        [this](std::optional<bool> on) { stats_.setEnabled(on); },
        platform::hasInternalBattery("/sys/class/power_supply"),
        [this]() -> std::optional<std::string> {
            if (const auto& input = model_->activeInput()) return input->name;
            return std::nullopt;
        },
        [this] { model_->refreshMicAccess(); },
        [this] { model_->refreshDevices(); },
        [this](bool on) { model_->setEchoCancellation(on); },
    };
}

void AppServices::startAccessory(std::function<void()> onAttention) {
    // A second call does nothing, so onAttention is taken only the first time.
    if (accessory_) return;
    // The lock adapter is made before the manager because the manager keeps a reference to it.
    stickLock_ = std::make_unique<WidgetModelLock>(*model_);
    accessory_ =
        std::make_unique<accessory::AccessoryManager>(accessory::AccessoryManager::Environment{
            *stickLock_, settings_, keyring_, main_, linkReactor_,
            [this](std::function<void()> task) { onLinkThreadAndWait(std::move(task)); },
            flashQueue_, stickFinder_, modemLines_, audio_,
            [this]() -> std::unique_ptr<platform::BluetoothCentral> {
                // Each central the manager asks for is a BlueZ central on the link reactor,
                // filtered to the stick's company id.
                platform::BlueZCentral::Options options;
                options.company = accessory::kStickCompanyId;
                return std::make_unique<platform::BlueZCentral>(linkReactor_, options);
            },
            [] { return accessory::StickFlasher::loadBundledFirmware(); },
            [this](const accessory::StickFlasher::Image& image, const std::string& path,
                   accessory::StickFlasher::Mode mode,
                   const accessory::StickFlasher::Progress& progress) {
                // Flashing goes through the same modem lines the manager was given.
                accessory::StickFlasher::flashStickFirmware(image, path, mode, progress,
                                                            modemLines_);
            }});
    accessory_->onAttention = std::move(onAttention);
    accessory_->onChange = [this] {
        // onStickChange is read when a change happens, so it can be set after the manager starts.
        if (onStickChange) onStickChange();
    };
    accessory_->start();
}

// Posts the task to the link thread and blocks until it has run; done lives on this stack until
// the wait returns, so the reference capture holds. Calling it on the link thread itself would
// wait on its own queue.
void AppServices::onLinkThreadAndWait(std::function<void()> task) {
    std::promise<void> done;
    linkReactor_.post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void AppServices::stopAccessory() {
    if (accessory_) accessory_->stop();
}

bool AppServices::firmwareBusy() const {
    // Without a stick manager there is no firmware work: only the installing and restarting states
    // count as busy.
    if (!accessory_) return false;
    const auto& setup = accessory_->firmwareSetup();
    return setup.is(accessory::AccessoryFirmwareSetup::State::installing) ||
           setup.is(accessory::AccessoryFirmwareSetup::State::restarting);
}

void AppServices::startAudioProfile() {
    engine::AudioProfile::start();
}

void AppServices::preloadStage() {
    // A thread of its own: the launch never waits for it; the stage's own lock guards the load.
    preload_ = std::thread([] { engine::FrameStage::preload(); });
}

void AppServices::createUpdater(std::function<bool()> isBusy,
                                std::function<void(std::optional<std::string>)> onRequired) {
    // The framework must exist before the updater, which keeps a reference to it.
    framework_ =
        std::make_unique<setup::FeedUpdateFramework>(setup::FeedUpdateFramework::Environment{
            http_, main_, settings_, setup::AppInfo::current().build, utcNow,
            [] { return setup::FeedUpdateFramework::replacedSelf(); },
            [](const std::filesystem::path& program) {
                platform::logLine("Veilvox: restarting into " + program.string());
                ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            }});
    framework_->onUpdateAvailable = [](const setup::UpdateItem& item) {
        platform::logLine("Veilvox: update available: " + item.displayVersion);
    };
    framework_->onUserCheckFinished = [this](const setup::UserCheckOutcome& outcome) {
        // Outcomes go to the window only once a user check has made it; background checks leave no
        // report.
        if (updateWindow_)
            updateWindow_->finished(
                setup::UpdateCheckReport::of(outcome, setup::AppInfo::current().version));
    };
    updater_ = std::make_unique<setup::Updater>(
        setup::Updater::Environment{*framework_, main_, settings_, setup::AppInfo::current().build,
                                    runAlert},
        std::move(isBusy), std::move(onRequired));
}

void AppServices::checkForUpdatesInBackground() {
    framework_->checkForUpdateInformation();
}

void AppServices::checkForUpdatesNow() {
    // The window is made at the first check the user asks for and reused after that.
    if (!updateWindow_)
        updateWindow_ = std::make_unique<UpdateWindow>(UpdateWindow::Actions{
            [this] { framework_->checkForUpdates(); }, [this] { framework_->cancelUserCheck(); },
            [](const std::string& url) { openLink(QUrl(QString::fromStdString(url))); }});
    // The window shows the checking state before the check starts, so a fast answer replaces it.
    updateWindow_->present(setup::UpdateCheckReport::checking());
    framework_->checkForUpdates();
}

void AppServices::startUsageStats(std::function<Snapshot()> snapshot,
                                  std::function<bool()> canAsk) {
    // The shell's snapshot is copied field by field into the statistics' own type each time
    // statistics ask.
    stats_.snapshot = [snapshot = std::move(snapshot)] {
        const Snapshot s = snapshot();
        return setup::UsageStats::Snapshot{s.protecting, s.level, s.hopMs, s.echo};
    };
    stats_.start();
    // The question is asked only after statistics have started, and only when canAsk allows it.
    stats_.askIfUndecided(std::move(canAsk));
}

void AppServices::refreshTerms(std::function<void()> completion) {
    terms_.refresh(0, std::move(completion));
}

} // namespace vvx::app
