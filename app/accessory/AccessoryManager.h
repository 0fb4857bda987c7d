#pragma once
// The one controller of the stick accessory: finds the stick on USB, keeps a Bluetooth LE link to
// the stick that holds the stored pairing key, talks through whichever link is ready (USB first),
// reacts to what the stick reports and carries out the actions the stick views offer: pairing,
// forgetting, Bluetooth linking, phone commands and firmware installation.
//
// All observed state lives on the main thread and is read there; observers learn of changes
// through onChange. Link work runs on the stick link's thread ("veilvox.accessory"), firmware
// writes on "veilvox.stick-flash"; both report back by posting to the main thread.
//
// The member functions are defined in three files: AccessoryManager.cpp (state, start-up,
// links), AccessoryManagerActions.cpp (status, unplugging, pairing, linking, firmware) and
// AccessoryManagerPushes.cpp (announce, pairing result, what is pushed to the stick).

#include "app/accessory/AccessoryAudio.h"
#include "app/accessory/AccessoryBLE.h"
#include "app/accessory/AccessoryBLEPairing.h"
#include "app/accessory/AccessoryManagerLinks.h"
#include "app/accessory/AccessoryManagerState.h"
#include "app/accessory/AccessorySession.h"
#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryUSB.h"
#include "app/accessory/FirmwareImage.h"
#include "app/accessory/LinkReactor.h"
#include "app/accessory/ModemLines.h"
#include "app/accessory/StickFinder.h"
#include "app/accessory/StickFlasher.h"
#include "platform/AudioSystem.h"
#include "platform/Executor.h"
#include "platform/bluetooth/BluetoothCentral.h"
#include "platform/keyring/Keyring.h"
#include "platform/settings/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vvx::accessory {

class AccessoryManager {
  public:
    using Connection = AccessoryConnection;
    using Pairing = AccessoryPairing;
    using FirmwareSetup = AccessoryFirmwareSetup;
    using PendingUpdates = std::map<std::string, std::int64_t>;

    static constexpr std::int64_t kScanNanos = 2'000'000'000;
    static constexpr std::int64_t kStateNanos = 250'000'000;
    static constexpr std::int64_t kProbeNanos = 6'000'000'000;
    static constexpr std::int64_t kRestartProbeNanos = 15'000'000'000;
    static constexpr std::int64_t kRestartDeadlineNanos = 20'000'000'000;
    static constexpr std::int64_t kBrightnessDelayNanos = 80'000'000;
    static constexpr std::int64_t kUSBPairingDeadlineNanos = 90'000'000'000;
    // How long a stick linked with a key that couldn't be stored is looked for before the user
    // is told how to reset it; the search for it goes on while Veilvox runs.
    static constexpr std::int64_t kBluetoothUnpairNanos = 30'000'000'000;
    static constexpr const char* kOrphanKeyHelp =
        "Your stick still holds the pairing key this computer couldn\u2019t store, so it "
        "won\u2019t "
        "appear for linking. Veilvox tells it to forget the key once it finds the stick nearby "
        "and awake. To reset it now, connect the stick to this computer with its USB cable and "
        "pair it there.";
    static constexpr const char* kPendingUpdatesKey = "accessory.pendingFirmwareUpdates";

    struct Environment {
        LockModel& model;
        // The user settings: the stick's own settings and the pending firmware updates.
        platform::SettingsStore& preferences;
        platform::Keyring& keyring;
        platform::Executor& main;
        LinkReactor& queue; // "veilvox.accessory"
        // Runs the task on the link's thread and returns once it ran (stop only).
        std::function<void(std::function<void()>)> onQueueAndWait;
        platform::Executor& flashQueue; // "veilvox.stick-flash"
        StickFinder& finder;
        ModemLines& lines;
        platform::AudioSystem& audio;
        // A Bluetooth central for one link or linking attempt; empty where there is no
        // Bluetooth, and then the stick is reached over USB only.
        std::function<std::unique_ptr<platform::BluetoothCentral>()> makeCentral;
        std::function<StickFlasher::Image()> loadFirmware;
        std::function<void(const StickFlasher::Image&, const std::string& path, StickFlasher::Mode,
                           const StickFlasher::Progress&)>
            writeFirmware;
    };

    explicit AccessoryManager(Environment env);
    ~AccessoryManager();
    AccessoryManager(const AccessoryManager&) = delete;
    AccessoryManager& operator=(const AccessoryManager&) = delete;

    // Called after every observed property that changed value.
    std::function<void()> onChange;
    // The stick needs the user: the application shows the stick window. Set before start().
    std::function<void()> onAttention;

    void start();
    // Ends everything; returns once the links are closed.
    void stop();

    // Actions of the stick views.
    void offerFirmwareUpdate();
    void installFirmware();
    void pairOverUSB();
    void cancelPairing();
    void forgetStick();
    void startBluetoothPairing();
    void linkNearbyStick(const std::string& id);
    // The user's answer to bluetoothPairingCode: it matches the code on the stick, or not.
    void answerBluetoothCode(bool matches);
    void sendCommand(AccessoryWire::Command command);
    // The stick card assigns this only to decline an offered update (back to idle).
    void setFirmwareSetup(const FirmwareSetup& value);

    // Settings: stored on every assignment, observers told only of changes.
    void setOutputName(std::optional<std::string> name);
    // Kept within 0...1.
    void setBrightness(double brightness);
    void setShowWindowOnConnect(bool show);

    // Observed state.
    const FirmwareSetup& firmwareSetup() const { return firmwareSetup_; }
    StickFlasher::Mode firmwareOperation() const { return firmwareOperation_; }
    std::optional<std::int64_t> bundledFirmwareVersion() const { return bundledFirmwareVersion_; }
    bool updatePrompted() const { return updatePrompted_; }
    Connection connection() const { return connection_; }
    const AccessoryStatus& status() const { return status_; }
    bool pluggedIn() const { return pluggedIn_; }
    // Known once a stick was plugged in: empty, or why this build can't install firmware and
    // how to add an image.
    const std::string& missingFirmwareText() const { return missingFirmwareText_; }
    // The stick is plugged in but its port refused us, for a reason the user can fix.
    const std::optional<PortRefusal>& portRefusal() const { return portRefusal_; }
    bool paired() const { return paired_; }
    bool needsPairing() const { return needsPairing_; }
    const Pairing& pairing() const { return pairing_; }
    const std::vector<NearbyStick>& nearbySticks() const { return nearbySticks_; }
    const std::string& bluetoothPairingMessage() const { return bluetoothPairingMessage_; }
    // The bond's six-digit code to compare with the stick's; empty when none is asked about.
    const std::string& bluetoothPairingCode() const { return bluetoothPairingCode_; }
    bool pairingViaBluetooth() const { return pairingViaBluetooth_; }
    std::uint8_t firmware() const { return firmware_; }
    float level() const { return level_; }
    int buttonPresses() const { return buttonPresses_; }
    bool lastPressLocks() const { return lastPressLocks_; }
    bool seen() const { return seen_; }
    const std::optional<std::string>& outputName() const { return outputName_; }
    double brightness() const { return brightness_; }
    bool showWindowOnConnect() const { return showWindowOnConnect_; }

    // Derived.
    bool firmwareIsOutdated() const;
    bool inCall() const;
    bool canInstallFirmware() const;
    // "57%", or "57% (charging)".
    std::string batteryText() const;

    // The dictionary of updates written but not yet confirmed, by serial device path; empty
    // when the stored value is missing or malformed.
    PendingUpdates pendingFirmwareUpdates() const;

  private:
    // What only the link's thread touches: the audio bridge.
    struct QueueSide {
        std::unique_ptr<AccessoryAudio> audio;
    };
    struct ImageResult {
        std::shared_ptr<const StickFlasher::Image> image;
        std::string error;
        bool missing = false; // this build carries no image
    };

    // State, start-up and links.
    void scheduleScan();
    void scheduleStateTick();
    void scanUSB();
    void finishScan(std::shared_ptr<AccessoryUSB> link);
    void attachUSB(std::shared_ptr<AccessoryUSB> link);
    std::shared_ptr<AccessoryUSB> openUSB(const std::string& path, MainPoster main);
    void startBluetooth(const AccessorySession::Key& key);
    void refreshConnection();
    std::shared_ptr<AccessoryLink> activeLink() const;
    bool installingOrRestarting() const;
    bool isUsb(const std::weak_ptr<AccessoryUSB>& link) const;
    // Hands a link to its thread, where it is closed and released.
    void retire(std::shared_ptr<AccessoryUSB> link);
    void retire(std::shared_ptr<BLELinkHolder> link);
    void retire(std::shared_ptr<BLEPairingHolder> linking);
    // Runs task on main later, unless the manager is gone by then.
    void postMain(std::function<void()> task);
    MainPoster poster();
    std::optional<AccessorySession::Key> storedKey();

    // Status, unplugging, pairing, linking, firmware.
    void handleStatus(const AccessoryStatus& status, bool viaBluetooth);
    void usbClosed();
    void stopBluetoothPairing();
    // Tells the stick that holds key, over Bluetooth, to forget it, as often as it takes.
    void unpairOverBluetooth(const AccessorySession::Key& key);
    // The link that sends the unpair runs only while no other Bluetooth work could share the
    // stick's connection; these start it when it may and stop it while it may not.
    void resumeBluetoothUnpair();
    void pauseBluetoothUnpair();
    // The stick let go of the key: the unpair and its notice end.
    void orphanForgotten();
    // The give-up text, once no linking waits on a stick (it shows when the sheet closes).
    void showOrphanNotice();
    void armFirmwareProbe(const std::weak_ptr<AccessoryUSB>& link);
    void finishInstall(std::optional<std::string> error);
    void restartDeadlinePassed();

    // Announce, pairing result and pushes.
    void handleAnnounce(std::uint8_t firmware, bool paired, std::uint32_t keyID);
    void handlePairResult(std::uint8_t code, std::uint32_t keyID, bool viaBluetooth);
    void stateTick();
    void scheduleBrightnessPush();
    void updateAudioRoute();
    std::optional<std::string> audioRouteKey() const;
    const ImageResult& imageResult();
    void applyImageVersion();
    void storePendingUpdates(const PendingUpdates& updates);
    void markAttached(const std::shared_ptr<AccessoryUSB>& link);

    template <class T> void assign(T& field, const T& value) {
        if (field == value) return;
        field = value;
        if (onChange) onChange();
    }

    Environment env_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<QueueSide> queueSide_ = std::make_shared<QueueSide>();
    PortAccessNotice notice_; // the link's thread only

    // Observed.
    FirmwareSetup firmwareSetup_;
    StickFlasher::Mode firmwareOperation_ = StickFlasher::Mode::install;
    std::optional<std::int64_t> bundledFirmwareVersion_;
    bool updatePrompted_ = false;
    Connection connection_ = Connection::none;
    AccessoryStatus status_;
    bool pluggedIn_ = false;
    std::optional<PortRefusal> portRefusal_;
    std::string missingFirmwareText_;
    bool paired_ = false;
    bool needsPairing_ = false;
    Pairing pairing_;
    std::vector<NearbyStick> nearbySticks_;
    std::string bluetoothPairingMessage_;
    std::string bluetoothPairingCode_;
    bool pairingViaBluetooth_ = false;
    std::uint8_t firmware_ = 0;
    float level_ = 0;
    int buttonPresses_ = 0;
    bool lastPressLocks_ = false;
    bool seen_ = false;
    std::optional<std::string> outputName_;
    double brightness_ = 0.8;
    bool showWindowOnConnect_ = false;

    // Plain, main thread. Readiness is mirrored from the links' events, so the main thread
    // never reads a link's own state.
    std::shared_ptr<AccessoryUSB> usb_;
    bool usbReady_ = false;
    std::shared_ptr<BLELinkHolder> ble_;
    bool bleReady_ = false;
    std::shared_ptr<BLEPairingHolder> blePairing_;
    // A key a stick took that couldn't be stored, until the stick confirms it forgot it; the
    // link made only to send it unpair (never active), and when the user is told.
    std::optional<AccessorySession::Key> orphanKey_;
    std::shared_ptr<BLELinkHolder> bleUnpair_;
    platform::TimerHandle bleUnpairDeadline_;
    bool orphanNoticeDue_ = false;
    std::optional<std::string> audioKey_;
    platform::TimerHandle scanTimer_;
    platform::TimerHandle stateTimer_;
    std::optional<std::uint8_t> lastButton_;
    std::optional<std::vector<std::uint8_t>> sentState_;
    std::optional<AccessorySession::Key> offeredKey_;
    platform::TimerHandle firmwareProbe_;
    platform::TimerHandle pairingDeadline_;
    platform::TimerHandle brightnessWork_;
    bool brightnessPending_ = false;
    bool scanInFlight_ = false;
    bool stopped_ = false;
    std::optional<ImageResult> imageResult_;
};

} // namespace vvx::accessory
