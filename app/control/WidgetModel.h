#pragma once
// The one observable model of protection: it turns the user's wish, level, microphone choice and
// echo setting, the devices that exist and the microphone permission into one router request,
// and reacts to device scans, the router's reports, power changes and the popover's visibility.
// Main thread only; device scans run on "veilvox.devices", the level meter on "veilvox.tap".
//
// Observers learn of changes through onChange, called after every property that changed value.

#include "app/control/ProtectionLevel.h"
#include "app/control/RecordingWatcher.h"
#include "app/control/Router.h"
#include "app/control/Source.h"
#include "app/control/WaveStream.h"
#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/power/PowerState.h"
#include "platform/settings/SettingsStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vvx::control {

class DeviceWatcher;

class WidgetModel {
  public:
    enum class Phase { off, starting, protecting };
    enum class MicAccess { unknown, granted, denied };
    enum class Tone { idle, active, pending, warning };
    // A microphone by name, or automatic (no name).
    struct Choice {
        std::optional<std::string> name;
        bool operator==(const Choice&) const = default;
    };

    // The level meter behind the waveform: running once made, stopped by its owner.
    class LevelMeter {
      public:
        virtual ~LevelMeter() = default;
        virtual std::optional<float> level() = 0;
        virtual void stop() = 0;
    };

    // What the model needs of the rest of the application.
    struct Environment {
        platform::AudioSystem& audio;
        platform::SettingsStore& settings;
        platform::Executor& main;
        platform::Executor& deviceQueue; // "veilvox.devices"
        platform::Executor& tapQueue;    // "veilvox.tap"
        platform::Executor& background;  // the router's pass-through timing line
        const platform::Clock& clock;
        RouterEngine& engine;
        // Runs the task on the device queue and returns when it ran (shutdown only).
        std::function<void(std::function<void()>)> onDeviceQueueAndWait;
        std::function<void()> playLockSound;
        std::function<platform::PowerState()> powerState;
        std::function<MicAccess()> microphonePermission;
        std::function<std::int64_t()> termsVersion;
        std::function<bool()> driverNeedsUpdate; // any thread
        // Makes and starts a meter on the source; throws on failure. Runs on the tap queue.
        std::function<std::shared_ptr<LevelMeter>(const Source&)> makeLevelMeter;
        std::string cpuBrand;
        // Usage statistics: whether they are shared, and the counters the model feeds.
        std::function<bool()> statsEnabled;
        std::function<void()> countSession;
        std::function<void()> countEngineError;
        std::function<void()> countSlowdown;
        std::function<void(double)> recordRoundTime;
    };

    static constexpr std::int64_t kLevelApplyNanos = 450'000'000;
    static constexpr std::int64_t kLingerNanos = 30'000'000'000;
    static constexpr std::int64_t kPrepareNanos = 500'000'000;

    explicit WidgetModel(Environment environment);
    ~WidgetModel();
    WidgetModel(const WidgetModel&) = delete;
    WidgetModel& operator=(const WidgetModel&) = delete;

    std::function<void()> onChange;
    std::function<void(bool)> onLockChange;
    std::function<void()> onOpenSettings;
    std::function<void()> onToggleVoiceCheck;
    std::function<void()> onShowRequiredUpdate;
    // The lock was asked to turn on while the sound server lacks the virtual microphone.
    std::function<void()> onVirtualMicMissing;
    std::function<void()> onDevicesChanged;

    // Watches the devices and reads the permission, which scans the devices.
    void start();
    void toggleLock();
    void setWantsProtection(bool wants);
    bool canProtect() const;
    bool setupReady() const;
    void setLevel(ProtectionLevel level);
    void chooseSource(const Choice& choice);
    bool usesAutomaticInput() const;
    void setEchoCancellation(bool on);
    void setRequiredUpdate(std::optional<std::string> version);
    void refreshMicAccess();
    bool needsSetup() const;
    std::pair<std::string, Tone> statusTitle() const;
    std::optional<std::string> statusDetail() const;
    // The routing state the model wants now, as syncRequest submits it.
    Router::Request request() const;
    void shutdown();
    // Takes requests again after a shutdown that did not end the application, and rescans.
    void resume();

    // Events.
    void refreshDevices();
    // The sound server went away: what it had is gone with it, the session included, even when
    // it is back before a scan could see it gone; the scan that follows starts a new one.
    void soundServerLost();
    void powerChanged();
    void setPanelVisible(bool visible);
    void setShowingLevels(bool showing);
    std::int64_t hop() const;
    // The router's reports (the router calls these through its callbacks, on main).
    void routerStateChanged(Router::State state);
    void engineErrorReported(const std::string& text);
    void measured(double secondsPerBlock);
    void overloaded(std::int64_t hopMs);
    void micInUseChanged(bool inUse);

    // Observable state.
    bool wantsProtection() const { return wantsProtection_; }
    Phase phase() const { return phase_; }
    bool passingThrough() const { return passingThrough_; }
    bool micInUse() const { return micInUse_; }
    bool micLingering() const { return micLingering_; }
    bool locked() const { return locked_; }
    std::int64_t lockChangedAt() const { return lockChangedAt_; }
    const std::vector<Source>& inputs() const { return inputs_; }
    const std::optional<Source>& sink() const { return sink_; }
    const std::optional<Source>& virtualMic() const { return virtualMic_; }
    const std::optional<Source>& activeInput() const { return activeInput_; }
    const std::optional<Source>& automaticInput() const { return automaticInput_; }
    const Choice& choice() const { return choice_; }
    MicAccess micAccess() const { return micAccess_; }
    const std::optional<std::string>& engineError() const { return engineError_; }
    const std::optional<std::string>& requiredUpdate() const { return requiredUpdate_; }
    bool panelVisible() const { return panelVisible_; }
    ProtectionLevel level() const { return level_; }
    ProtectionLevel appliedLevel() const { return appliedLevel_; }
    std::int64_t appliedHop() const { return appliedHop_; }
    const platform::PowerState& power() const { return power_; }
    std::optional<double> roundMs() const { return roundMs_; }
    std::int64_t hopFloor() const { return hopFloor_; }
    bool showingLevels() const { return showingLevels_; }
    bool echoCancellation() const { return echoCancellation_; }
    bool devicesKnown() const { return devicesKnown_; }
    // As of the last scan: false while the sound server is down or restarting.
    bool soundServerReachable() const { return soundServerReachable_; }
    bool driverNeedsUpdate() const { return driverNeedsUpdate_; }
    const std::optional<std::string>& switchedTo() const { return switchedTo_; }
    WaveStream& wave() { return wave_; }
    Router& router() { return *router_; }
    bool isShutDown() const { return isShutDown_; }
    bool levelMeterInstalled() const { return tap_ != nullptr; }

    // The stored smoothed round time for the power mode.
    std::optional<double> storedRoundMs(bool lowPowerMode) const;

  private:
    struct ScanResult {
        std::optional<Source> feed, virtualMic;
        std::vector<Source> inputs;
        std::optional<Source> automaticInput;
        bool driverNeedsUpdate = false;
        bool serverReachable = true;
        std::shared_ptr<RecordingWatcher> newRecording;
    };

    template <class T> void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        if (onChange) onChange();
    }
    // Runs task on main later unless the model is gone by then.
    std::function<void()> guarded(std::function<void()> task) const;

    void wishChanged(bool previous);
    void resolveActiveInput();
    void noteSourceMove(const std::optional<Source>& previous);
    std::optional<std::string> missingChoiceName() const;
    void syncRequest();
    void applyLevel();
    void requiredUpdateChanged();
    void scanDevices(bool shutDown, bool granted, bool setupDone,
                     std::optional<std::uint32_t> watched);
    void publishDevices(ScanResult result);
    std::optional<Source> pickAutomaticInput(const std::vector<Source>& inputs,
                                             const std::optional<Source>& virtualMic) const;
    void updateMicLinger(bool inUse);
    void endMicLinger();
    void applyHop();
    void restartLevelTap();
    void startLevelTap(const Source& source, std::int64_t generation);
    void installLevelTap(std::int64_t generation, std::shared_ptr<LevelMeter> meter);
    void prepareAfterOpen();
    bool settingTrue(const char* key) const;

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    bool wantsProtection_ = false;
    Phase phase_ = Phase::off;
    bool passingThrough_ = false;
    bool micInUse_ = false;
    bool micLingering_ = false;
    platform::TimerHandle lingerEnd_;
    std::shared_ptr<RecordingWatcher> recording_;
    bool isShutDown_ = false;
    bool locked_ = false;
    std::int64_t lockChangedAt_ = 0;
    std::vector<Source> inputs_;
    std::optional<Source> sink_, virtualMic_, activeInput_;
    Choice choice_;
    MicAccess micAccess_ = MicAccess::unknown;
    std::optional<std::string> engineError_;
    std::optional<std::string> requiredUpdate_;
    bool panelVisible_ = false;
    ProtectionLevel level_ = ProtectionLevel::balanced;
    platform::PowerState power_;
    std::optional<double> roundMs_;
    std::int64_t hopFloor_ = 50;
    bool showingLevels_ = false;
    bool echoCancellation_ = true;
    WaveStream wave_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<DeviceWatcher> watcher_;
    std::shared_ptr<LevelMeter> tap_;
    std::optional<Source> tapSource_;
    std::int64_t tapGeneration_ = 0;
    ProtectionLevel appliedLevel_ = ProtectionLevel::balanced;
    std::int64_t appliedHop_ = 50;
    platform::TimerHandle applyWork_;
    std::optional<Source> automaticInput_;
    bool devicesKnown_ = false;
    bool soundServerReachable_ = true;
    bool driverNeedsUpdate_ = false;
    std::optional<std::string> heldSource_;
    std::optional<std::string> switchedTo_;
    bool switchSeen_ = false;
    bool picking_ = false;
};

} // namespace vvx::control
