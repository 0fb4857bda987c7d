// The manager's state, start-up and links: construction, the USB scan and attach, the
// Bluetooth start, the choice of the active link and the resulting connection.

#include "app/accessory/AccessoryManager.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>

namespace vvx::accessory {

AccessoryManager::AccessoryManager(Environment env) : env_(std::move(env)) {
    // Paired reflects only whether the keyring holds a key. Fields are set directly, without
    // assign, so no onChange fires during construction. Brightness defaults to 0.8 and is clamped,
    // so a stored 1.5 reads as 1.0.
    paired_ = storedKey().has_value();
    seen_ = env_.preferences.boolValue("accessory.seen").value_or(false);
    outputName_ = env_.preferences.stringValue("accessory.output");
    brightness_ =
        std::clamp(env_.preferences.doubleValue("accessory.brightness").value_or(0.8), 0.0, 1.0);
    showWindowOnConnect_ = env_.preferences.boolValue("accessory.window").value_or(false);
}

AccessoryManager::~AccessoryManager() {
    // Stops first so the links are closed. Then the shared alive flag is cleared and any remaining
    // links are handed to the link thread.
    if (!stopped_) stop();
    *alive_ = false;
    if (usb_) retire(std::move(usb_));
    if (ble_) retire(std::move(ble_));
    if (blePairing_) retire(std::move(blePairing_));
    // The bridge goes on the thread that made it.
    env_.queue.post([side = std::move(queueSide_)] { side->audio.reset(); });
}

void AccessoryManager::postMain(std::function<void()> task) {
    // The task runs only if the weak pointer to alive_ still locks, that is, while the manager has
    // not been destroyed.
    env_.main.post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (alive.lock()) task();
    });
}

MainPoster AccessoryManager::poster() {
    // Handed to link-thread callbacks so their main-thread posts carry the manager's alive_
    // pointer.
    return MainPoster{&env_.main, alive_};
}

std::optional<AccessorySession::Key> AccessoryManager::storedKey() {
    return AccessorySession::storedPairingKey(env_.keyring);
}

bool AccessoryManager::installingOrRestarting() const {
    return firmwareSetup_.is(FirmwareSetup::State::installing) ||
           firmwareSetup_.is(FirmwareSetup::State::restarting);
}

bool AccessoryManager::isUsb(const std::weak_ptr<AccessoryUSB>& link) const {
    // Events from a USB link that has since been replaced or retired fail this check and are
    // dropped.
    return usb_ && sameObject(link, usb_);
}

void AccessoryManager::start() {
    // Timers are armed before the first scan. Bluetooth starts only when a pairing key is stored.
    scheduleScan();
    scheduleStateTick();
    scanUSB();
    if (auto key = storedKey()) startBluetooth(*key);
}

void AccessoryManager::scheduleScan() {
    // Re-arms itself before scanning, so scans repeat every 2 s until stop cancels the timer or
    // the manager is gone.
    scanTimer_ = env_.main.postAfter(kScanNanos, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        scheduleScan();
        scanUSB();
    });
}

void AccessoryManager::scheduleStateTick() {
    // Same pattern as the scan, every 250 ms, driving stateTick.
    stateTimer_ = env_.main.postAfter(kStateNanos, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        scheduleStateTick();
        stateTick();
    });
}

void AccessoryManager::stop() {
    stopBluetoothPairing();
    pauseBluetoothUnpair();
    bleUnpairDeadline_.cancel();
    // stopped_ is set before the waits, so a scan result that arrives later is retired by
    // finishScan instead of attached.
    stopped_ = true;
    scanTimer_.cancel();
    stateTimer_.cancel();
    firmwareProbe_.cancel();
    pairingDeadline_.cancel();
    brightnessWork_.cancel();
    // Blocks until the link thread has stopped audio and closed both links. The shared pointers
    // are copied so the links live until then.
    env_.onQueueAndWait([side = queueSide_, usb = usb_, ble = ble_] {
        if (side->audio) side->audio->stop();
        side->audio.reset();
        if (usb) usb->close();
        if (ble) ble->stop();
    });
}

void AccessoryManager::scanUSB() {
    // At most one scan runs at a time, and none runs while a USB link is attached.
    if (stopped_ || scanInFlight_ || usb_) return;
    // The installer owns the serial port while it writes.
    if (firmwareSetup_.is(FirmwareSetup::State::installing)) return;
    scanInFlight_ = true;
    env_.queue.post([this, main = poster()] {
        // The manager outlives this task: stop() waits for the link's thread.
        std::shared_ptr<AccessoryUSB> link;
        // With no stick found, the notice is cleared so an old refusal stops showing.
        if (const auto path = env_.finder.find())
            link = openUSB(*path, main);
        else
            notice_.clear();
        main.post([this, link, refusal = notice_.refusal()] {
            // A refusal counts only when no link opened.
            const auto now = link ? std::nullopt : refusal;
            // A new refusal brings the stick window up with what to do; a repeated one does not.
            const bool news = now && now != portRefusal_;
            assign(portRefusal_, now);
            finishScan(link);
            if (news && !stopped_ && onAttention) onAttention();
        });
    });
}

// On the link's thread. The events are wired before any of them can fire, and each is posted
// after the scan's own result, so the manager adopts the link before it hears from it.
std::shared_ptr<AccessoryUSB> AccessoryManager::openUSB(const std::string& path, MainPoster main) {
    std::shared_ptr<AccessoryUSB> link = AccessoryUSB::open(path, env_.queue, env_.lines, notice_);
    // A failed open returns null, and no handlers are wired.
    if (!link) return nullptr;
    const std::weak_ptr<AccessoryUSB> weak = link;
    link->onAnnounce = [this, main, weak](const AccessoryWire::Announce& a) {
        main.post([this, weak, a] {
            if (isUsb(weak)) handleAnnounce(a.firmware, a.paired, a.keyID);
        });
    };
    link->onPairResult = [this, main, weak](std::uint8_t code, std::uint32_t keyID) {
        main.post([this, weak, code, keyID] {
            if (isUsb(weak)) handlePairResult(code, keyID, false);
        });
    };
    link->onReady = [this, main, weak](bool ready) {
        main.post([this, weak, ready] {
            if (!isUsb(weak)) return;
            usbReady_ = ready;
            refreshConnection();
        });
    };
    link->onStatus = [this, main, weak](const AccessoryStatus& status) {
        main.post([this, weak, status] {
            if (isUsb(weak)) handleStatus(status, false);
        });
    };
    // Audio is not posted to main. It goes straight to the bridge on the link's thread through the
    // shared queue side.
    link->onAudio = [side = queueSide_](std::span<const std::uint8_t> packet) {
        if (side->audio) side->audio->receive(packet);
    };
    link->onClosed = [this, main, weak] {
        main.post([this, weak] {
            if (isUsb(weak)) usbClosed();
        });
    };
    return link;
}

void AccessoryManager::finishScan(std::shared_ptr<AccessoryUSB> link) {
    scanInFlight_ = false;
    // A link that opens after stop is closed on its thread and never attached.
    if (stopped_) {
        if (link) retire(std::move(link));
        return;
    }
    if (link) attachUSB(std::move(link));
}

void AccessoryManager::attachUSB(std::shared_ptr<AccessoryUSB> link) {
    // USB takes over from a Bluetooth pairing in progress and resets the pairing state.
    if (pairingViaBluetooth_) {
        stopBluetoothPairing();
        assign(pairing_, Pairing{});
    }
    if (usb_) retire(std::move(usb_));
    usb_ = std::move(link);
    usbReady_ = false;
    assign(pluggedIn_, true);
    // Firmware reads 0, meaning unknown, until the stick announces itself. A path listed among
    // pending updates marks an interrupted update, so the operation becomes update.
    assign(firmware_, std::uint8_t{0});
    assign(updatePrompted_, false);
    assign(firmwareOperation_, pendingFirmwareUpdates().contains(usb_->path())
                                   ? StickFlasher::Mode::update
                                   : StickFlasher::Mode::install);
    applyImageVersion();
    assign(pairing_, Pairing{});
    if (!seen_) {
        assign(seen_, true);
        env_.preferences.set("accessory.seen", true);
    }
    // Only idle moves to checking. Failed, available and other setup states carry over to the
    // reattached stick.
    if (firmwareSetup_.is(FirmwareSetup::State::idle))
        assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::checking));
    armFirmwareProbe(usb_);
    resumeBluetoothUnpair(); // when the linking stopped above held it back
}

void AccessoryManager::startBluetooth(const AccessorySession::Key& key) {
    // Does nothing while stopped, while firmware is written or the stick restarts, or where there
    // is no Bluetooth.
    if (stopped_ || installingOrRestarting() || !env_.makeCentral) return;
    // Two links on one stick would share its connection: the undoing of a lost key gives way.
    pauseBluetoothUnpair();
    // An existing link is resumed, not rebuilt.
    if (ble_) {
        env_.queue.post([ble = ble_] { ble->resume(); });
        return;
    }
    // The holder is recorded on main at once, but its central and link are built on the link's
    // thread. Events are matched to the holder through the weak pointer.
    auto holder = std::make_shared<BLELinkHolder>();
    ble_ = holder;
    bleReady_ = false;
    const std::weak_ptr<BLELinkHolder> weak = holder;
    env_.queue.post([this, holder, weak, key, makeCentral = env_.makeCentral, main = poster(),
                     side = queueSide_] {
        holder->central = makeCentral();
        holder->link = std::make_unique<AccessoryBLE>(key, *holder->central);
        auto& link = *holder->link;
        link.onReady = [this, main, weak](bool ready) {
            main.post([this, weak, ready] {
                if (!ble_ || !sameObject(weak, ble_)) return;
                bleReady_ = ready;
                refreshConnection();
            });
        };
        link.onStatus = [this, main, weak](const AccessoryStatus& status) {
            main.post([this, weak, status] {
                if (ble_ && sameObject(weak, ble_)) handleStatus(status, true);
            });
        };
        link.onAudio = [side](std::span<const std::uint8_t> packet) {
            if (side->audio) side->audio->receive(packet);
        };
    });
}

std::shared_ptr<AccessoryLink> AccessoryManager::activeLink() const {
    // USB is preferred over Bluetooth. No link is active during firmware writing or restart.
    if (installingOrRestarting()) return nullptr;
    if (usb_ && usbReady_) return usb_;
    if (ble_ && bleReady_) return ble_;
    return nullptr;
}

void AccessoryManager::refreshConnection() {
    const bool usbReady = usb_ && usbReady_;
    // A ready USB link stops Bluetooth. Otherwise a stored key starts or resumes Bluetooth.
    // Neither happens during firmware work.
    if (!installingOrRestarting()) {
        if (usbReady) {
            if (ble_) env_.queue.post([ble = ble_] { ble->stop(); });
        } else if (auto key = storedKey()) {
            startBluetooth(*key);
        }
    }
    Connection next = Connection::none;
    if (!installingOrRestarting()) {
        if (usbReady)
            next = Connection::usb;
        else if (ble_ && bleReady_)
            next = Connection::bluetooth;
    }
    // Nothing below runs unless the connection actually changes.
    if (next == connection_) return;
    const Connection previous = connection_;
    assign(connection_, next);
    // The cached last button and sent state belong to the previous link and are cleared.
    lastButton_.reset();
    sentState_.reset();
    updateAudioRoute();
    if (next == Connection::none) {
        // Losing the link resets the status to its defaults.
        assign(status_, AccessoryStatus{});
        return;
    }
    // The setup, with brightness as a percent byte, is sent on the link's thread through the new
    // active link.
    env_.queue.post([link = activeLink(), byte = AccessoryWire::brightnessPercent(brightness_)] {
        sendLinkSetup(link.get(), byte);
    });
    // The window is raised only on a change from no link to a link, not when switching between USB
    // and Bluetooth.
    if (previous == Connection::none && showWindowOnConnect_ && onAttention) onAttention();
}

void AccessoryManager::retire(std::shared_ptr<AccessoryUSB> link) {
    // The link is closed, and its last reference held here is dropped, on the link's thread.
    env_.queue.post([link = std::move(link)]() mutable {
        link->close();
        link.reset();
    });
}

void AccessoryManager::retire(std::shared_ptr<BLELinkHolder> link) {
    env_.queue.post([link = std::move(link)]() mutable {
        link->stop();
        link.reset();
    });
}

void AccessoryManager::retire(std::shared_ptr<BLEPairingHolder> linking) {
    env_.queue.post([linking = std::move(linking)]() mutable {
        if (linking->object) linking->object->stop();
        linking.reset();
    });
}

// Derived values.

bool AccessoryManager::firmwareIsOutdated() const {
    // Firmware 0 means not yet announced and is never outdated. Firmware 3 with bundled 5 is
    // outdated. With no bundled version, nothing is outdated.
    return firmware_ != 0 && bundledFirmwareVersion_ && firmware_ < *bundledFirmwareVersion_;
}

bool AccessoryManager::inCall() const {
    // Any one of audio, call or call setup counts as a call.
    return status_.sco != 0 || status_.call || status_.callSetup != 0;
}

bool AccessoryManager::canInstallFirmware() const {
    // Needs an attached USB stick, no call and an available image. An offered update also needs
    // the stick's firmware to be older.
    if (!pluggedIn_ || !usb_ || inCall() || !missingFirmwareText_.empty()) return false;
    return firmwareSetup_.is(FirmwareSetup::State::failed) ||
           firmwareSetup_.is(FirmwareSetup::State::available) ||
           (firmwareSetup_.is(FirmwareSetup::State::updateAvailable) && firmwareIsOutdated());
}

std::string AccessoryManager::batteryText() const {
    std::string text = std::to_string(status_.batteryPercent) + "%";
    if (status_.charging()) text += " (charging)";
    return text;
}

// Settings.

void AccessoryManager::setOutputName(std::optional<std::string> name) {
    // An absent name removes the stored preference instead of storing an empty one.
    if (name)
        env_.preferences.set("accessory.output", *name);
    else
        env_.preferences.remove("accessory.output");
    assign(outputName_, name);
    updateAudioRoute();
}

void AccessoryManager::setBrightness(double brightness) {
    // Non-finite input keeps the current value. For example, 1.4 is stored as 1.0 and NaN leaves
    // 0.8 unchanged.
    const double kept = std::isfinite(brightness) ? std::clamp(brightness, 0.0, 1.0) : brightness_;
    env_.preferences.set("accessory.brightness", kept);
    assign(brightness_, kept);
    // The push to the stick is scheduled, not sent here.
    scheduleBrightnessPush();
}

void AccessoryManager::setShowWindowOnConnect(bool show) {
    env_.preferences.set("accessory.window", show);
    assign(showWindowOnConnect_, show);
}

void AccessoryManager::setFirmwareSetup(const FirmwareSetup& value) {
    assign(firmwareSetup_, value);
}

} // namespace vvx::accessory
