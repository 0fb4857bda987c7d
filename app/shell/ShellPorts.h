#pragma once
// What the application delegate works through: the desktop (windows, the status item, the
// application object), the neighbouring services, and the protection model. The application
// gives the real ones; tests give recorders.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::shell {

// One entry of a menu: a separator when the title is empty. Menus popped up from the tray show
// no key equivalents: no window there takes the keys.
struct MenuItem {
    std::string title;
    std::function<void()> action;
};

class Desktop {
  public:
    virtual ~Desktop() = default;
    virtual void buildMainMenu(std::function<void()> about, std::function<void()> settings) = 0;
    // The status item, dressed with the resting glyph of the current lock; clicks reach the
    // delegate's statusItemClicked.
    virtual void createStatusItem(double restingLift) = 0;
    virtual void setStatusImage(double lift) = 0;
    // The icon can be seen (a tray host shows it).
    virtual bool statusItemVisible() const = 0;
    virtual void createPopover(std::function<void()> onClose) = 0;
    virtual bool popoverVisible() const = 0;
    virtual void showPopoverUnderIcon(bool makeKey) = 0;
    virtual void showPopoverAtScreenTop(bool makeKey) = 0;
    virtual void hidePopover() = 0;
    virtual void setStatusHighlighted(bool on) = 0;
    virtual void popUpStatusMenu(std::vector<MenuItem> items) = 0;
    virtual void showOnboarding() = 0;
    // Says the virtual microphone is missing and offers set-up to add it back.
    virtual void offerToAddMicrophone() = 0;
    virtual bool onboardingVisible() const = 0;
    virtual void showSettings(std::optional<std::string> pane) = 0;
    virtual void showHiddenIconNotice() = 0;
    virtual void showStickWindow() = 0;
    virtual void moveIconToRightEnd(std::function<void(bool)> completion) = 0;
    virtual void scheduleIconCheck(double seconds) = 0;
    virtual void activate() = 0;
    virtual bool titledWindowVisible() const = 0;
    virtual void terminate() = 0;
};

class Services {
  public:
    virtual ~Services() = default;
    virtual void startAudioProfile() = 0;
    // Loads the reshaping stage's weights in the background; returns at once.
    virtual void preloadStage() = 0;
    // Applies Voice Check's launch switches and rules; once, at launch.
    virtual void startVoiceCheck() = 0;
    // At quit: the classifier stops listening.
    virtual void stopVoiceCheck() = 0;
    // The "voiceCheck" setting changed.
    virtual void refreshVoiceCheck() = 0;
    virtual void toggleVoiceCheckWindow() = 0;
    // Brings a window minimized into the task bar back; false when there is none.
    virtual bool reopenVoiceCheckWindow() = 0;
    virtual void startAccessory(std::function<void()> onAttention) = 0;
    virtual void stopAccessory() = 0;
    // Stick firmware is being written or the stick restarts after it.
    virtual bool firmwareBusy() const = 0;
    virtual void createUpdater(std::function<bool()> isBusy,
                               std::function<void(std::optional<std::string>)> onRequired) = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void checkForUpdatesNow() = 0;
    struct Snapshot {
        bool protecting = false;
        std::string level;
        int hopMs = 0;
        bool echo = false;
    };
    virtual void startUsageStats(std::function<Snapshot()> snapshot,
                                 std::function<bool()> canAsk) = 0;
    virtual void refreshTerms(std::function<void()> completion) = 0;
    virtual std::int64_t currentTermsVersion() const = 0;
};

// The protection model as the shell uses it.
class Model {
  public:
    enum class Phase { off, starting, protecting };
    struct Callbacks {
        std::function<void(bool)> onLockChange;
        std::function<void()> onOpenSettings;
        std::function<void()> onShowRequiredUpdate;
        std::function<void()> onToggleVoiceCheck;
        std::function<void()> onVirtualMicMissing;
    };
    virtual ~Model() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual void setOnDevicesChanged(std::function<void()> callback) = 0;
    virtual void start() = 0;
    virtual void shutdown() = 0;
    virtual void setWantsProtection(bool wants) = 0;
    virtual void toggleLock() = 0;
    virtual void setRequiredUpdate(std::optional<std::string> version) = 0;
    virtual void setShowingLevels(bool showing) = 0;
    virtual bool wantsProtection() const = 0;
    virtual bool needsSetup() const = 0;
    virtual bool panelVisible() const = 0;
    virtual Phase phase() const = 0;
    virtual bool locked() const = 0;
    virtual bool micInUse() const = 0;
    virtual std::string levelName() const = 0;
    virtual int hopMs() const = 0;
    virtual bool echoCancellation() const = 0;
};

} // namespace vvx::shell
