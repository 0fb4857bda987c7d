// The manager's reactions to the stick's status and to unplugging, and the actions the stick
// views call: pairing over USB, cancelling, forgetting, Bluetooth linking, phone commands and
// firmware installation.

#include "app/accessory/AccessoryManager.h"

#include "platform/Log.h"

namespace vvx::accessory {

namespace {

// User-facing texts for the failed states of pairing and firmware setup.
constexpr const char* kUnplugged = "The stick was unplugged.";
constexpr const char* kNotConfirmed = "The stick didn\u2019t confirm in time.";
constexpr const char* kNotPrepared =
    "The stick couldn\u2019t prepare for the update. End any call, reconnect USB, and try again.";
constexpr const char* kNewerCopy = "Use the newer copy of Veilvox to finish this firmware update.";
constexpr const char* kAlreadyCurrent = "The stick already runs this firmware version.";
constexpr const char* kReconnect = "Reconnect the stick\u2019s USB cable to finish setup.";
constexpr const char* kNoResponse = "The firmware was written, but the expected version "
                                    "hasn\u2019t responded. Reconnect its USB cable and try again.";

} // namespace

// Takes a status report from either transport but acts only on the one that matches the active
// link's transport, so a stick reachable both ways isn't counted twice. With no active link the
// whole report is dropped.
void AccessoryManager::handleStatus(const AccessoryStatus& status, bool viaBluetooth) {
    const auto link = activeLink();
    if (!link) return;
    if ((link->kind() == AccessoryTransport::bluetooth) != viaBluetooth) return;
    // The first report only records the counter, since there is nothing yet to compare it with.
    if (lastButton_ && *lastButton_ != status.buttonPresses) {
        // The counter is one byte that wraps, so the difference is taken modulo 256: last 254 and
        // now 1 gives (1 - 254 + 256) % 256 = 3 presses. That is an odd count, so the lock toggles
        // once.
        const int n = (status.buttonPresses - *lastButton_ + 256) % 256;
        platform::logLine("Veilvox: accessory: button: " + std::to_string(n) + " press(es)");
        // Presses cancel out in pairs.
        if (n % 2 == 1) env_.model.toggleLock();
        assign(lastPressLocks_, env_.model.wantsProtection());
        assign(buttonPresses_, buttonPresses_ + 1);
    }
    lastButton_ = status.buttonPresses;
    // Read before status_ is replaced, for the comparison below.
    const std::uint8_t oldSco = status_.sco;
    assign(status_, status);
    // Over Bluetooth without the cable, no USB announce supplies the firmware version, so it is
    // taken from the status.
    if (viaBluetooth && !pluggedIn_) {
        assign(firmware_, status.firmware);
        applyImageVersion();
    }
    if (status.sco != oldSco) updateAudioRoute();
    // The volume is scaled by 15 on the main thread and applied on the queue, where the audio
    // lives: 15 gives gain 1.0 and 6 gives 0.4.
    env_.queue.post([side = queueSide_, gain = static_cast<float>(status.speakerVolume) / 15.0f] {
        if (side->audio) side->audio->setOutputGain(gain);
    });
}

// Drops everything that depended on the cable. Firmware 0 marks the version as unknown, and
// installFirmware reads that as not yet current.
void AccessoryManager::usbClosed() {
    retire(std::move(usb_));
    usbReady_ = false;
    assign(pluggedIn_, false);
    assign(needsPairing_, false);
    assign(firmware_, std::uint8_t{0});
    firmwareProbe_.cancel();
    assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::idle));
    // A USB pairing still waiting can't finish now. Cancelling its deadline keeps the timer from
    // later replacing this message with kNotConfirmed.
    if (pairing_.state == Pairing::State::waiting) {
        pairingDeadline_.cancel();
        assign(pairing_, Pairing::failed(kUnplugged));
    }
    refreshConnection();
}

// Starts a USB pairing only when no firmware setup is under way, the stick asked to be paired and
// the cable link exists. Any Bluetooth attempt is stopped first, so only one key is on offer.
void AccessoryManager::pairOverUSB() {
    if (!firmwareSetup_.is(FirmwareSetup::State::idle) || !needsPairing_ || !usb_) return;
    stopBluetoothPairing();
    offeredKey_ = AccessorySession::newPairingKey();
    // When no key could be made, the failure is shown with the same text as a timeout.
    if (!offeredKey_) {
        assign(pairing_, Pairing::failed(kNotConfirmed));
        return;
    }
    assign(pairing_, Pairing{Pairing::State::waiting, {}});
    // The link is captured by copy, so the task still holds it if usb_ is cleared before it runs.
    // A link closed by then gets nothing.
    env_.queue.post([link = usb_, key = *offeredKey_] {
        if (link->isOpen()) link->sendFrame(AccessoryWire::Frame::pairKey, key);
    });
    // A stick whose user never answers would otherwise keep the pairing waiting for good.
    pairingDeadline_.cancel();
    pairingDeadline_ = env_.main.postAfter(
        kUSBPairingDeadlineNanos, [this, alive = std::weak_ptr<bool>(alive_), key = *offeredKey_] {
            // The timer acts only for the key it was armed with. A newer attempt, a pair result
            // that cleared offeredKey_, or a destroyed manager all leave it idle.
            if (!alive.lock() || offeredKey_ != key || pairing_.state != Pairing::State::waiting)
                return;
            offeredKey_.reset();
            assign(pairing_, Pairing::failed(kNotConfirmed));
        });
}

// Ends either kind of pairing attempt. Clearing offeredKey_ makes handlePairResult ignore a late
// pair result from the stick.
void AccessoryManager::cancelPairing() {
    stopBluetoothPairing();
    if (pairing_.state == Pairing::State::waiting) {
        offeredKey_.reset();
        pairingDeadline_.cancel();
    }
    assign(pairing_, Pairing{});
    // With the wait over, a due orphan-key notice may now replace the idle state, and the
    // Bluetooth unpair that pairing had paused can run again.
    showOrphanNotice();
    resumeBluetoothUnpair();
}

// Tells the stick to unpair over the cable when it is open, and over Bluetooth otherwise. The
// copies of the links are taken before ble_ is moved out below, so the order still reaches the
// stick after the manager has let go of it.
void AccessoryManager::forgetStick() {
    env_.queue.post([usb = usb_, ble = ble_] {
        if (usb && usb->isOpen())
            usb->sendFrame(AccessoryWire::Frame::unpair, {});
        else if (ble)
            ble->send(AccessoryWire::Command::unpair, {});
        if (ble) ble->stop();
    });
    if (ble_) retire(std::move(ble_));
    bleReady_ = false;
    // The local key is deleted whether or not the stick got the order.
    AccessorySession::deletePairingKey(env_.keyring);
    assign(paired_, false);
    assign(pairing_, Pairing{});
    refreshConnection();
    // With ble_ gone, an orphan unpair that was waiting for Bluetooth to be free can start.
    resumeBluetoothUnpair();
}

// Bluetooth pairing runs only unplugged, unpaired, outside calls and firmware work, and only when
// a central can be made. Any previous attempt and the orphan unpair are stopped so they don't
// compete for the radio.
void AccessoryManager::startBluetoothPairing() {
    if (stopped_ || pluggedIn_ || installingOrRestarting() || paired_ || inCall() ||
        !env_.makeCentral)
        return;
    stopBluetoothPairing();
    pauseBluetoothUnpair();
    assign(pairing_, Pairing{});
    assign(pairingViaBluetooth_, true);
    assign(nearbySticks_, {});
    assign(bluetoothPairingMessage_, std::string("Starting Bluetooth\u2026"));
    assign(bluetoothPairingCode_, std::string());
    // Made here so that blePairing_ names the attempt at once; its central and linking object are
    // built later on the queue thread.
    auto holder = std::make_shared<BLEPairingHolder>();
    blePairing_ = holder;
    const std::weak_ptr<BLEPairingHolder> weak = holder;
    env_.queue.post(
        [this, holder, weak, makeCentral = env_.makeCentral, main = poster(), &queue = env_.queue] {
            holder->central = makeCentral();
            holder->object = std::make_unique<AccessoryBLEPairing>(*holder->central, queue);
            auto& linking = *holder->object;
            // Each event counts only while its attempt is still the manager's.
            auto current = [this, weak] { return blePairing_ && sameObject(weak, blePairing_); };
            linking.onCandidates = [this, main, current](const std::vector<NearbyStick>& list) {
                main.post([this, current, list] {
                    if (current()) assign(nearbySticks_, list);
                });
            };
            linking.onMessage = [this, main, current](const std::string& text) {
                main.post([this, current, text] {
                    if (current()) assign(bluetoothPairingMessage_, text);
                });
            };
            linking.onCode = [this, main, current](const std::string& code) {
                main.post([this, current, code] {
                    if (current()) assign(bluetoothPairingCode_, code);
                });
            };
            linking.onFailure = [this, main, current](const std::string& text) {
                main.post([this, current, text] {
                    if (!current()) return;
                    assign(pairing_, Pairing::failed(text));
                    assign(bluetoothPairingMessage_, text);
                });
            };
            linking.onPaired = [this, main, current](const AccessorySession::Key& key,
                                                     std::uint8_t firmware) {
                main.post([this, current, key, firmware] {
                    if (!current()) return;
                    // The key goes where a USB offer would put it, so handlePairResult treats both
                    // transports alike. Code 0 and the key's own ID lead it on to storing the key.
                    offeredKey_ = key;
                    assign(firmware_, firmware);
                    applyImageVersion();
                    assign(seen_, true);
                    env_.preferences.set("accessory.seen", true);
                    // The attempt is retired before the result is handled, which also resets
                    // pairingViaBluetooth_ and the shown code.
                    stopBluetoothPairing();
                    handlePairResult(0, AccessorySession::keyID(key).value_or(0), true);
                });
            };
        });
}

// Acts only while an attempt exists and nothing is pending. The state turns to waiting at once, so
// a second tap is ignored.
void AccessoryManager::linkNearbyStick(const std::string& id) {
    if (!blePairing_ || pairing_.state != Pairing::State::idle) return;
    assign(pairing_, Pairing{Pairing::State::waiting, {}});
    env_.queue.post([linking = blePairing_, id] {
        if (linking->object) linking->object->link(id);
    });
}

void AccessoryManager::answerBluetoothCode(bool matches) {
    if (!blePairing_ || bluetoothPairingCode_.empty()) return;
    // Cleared before sending, so the same code can't be answered twice.
    assign(bluetoothPairingCode_, std::string());
    env_.queue.post([linking = blePairing_, matches] {
        if (linking->object) linking->object->answerCode(matches);
    });
}

// Emptying blePairing_ is also what makes the attempt's queued events fail current().
void AccessoryManager::stopBluetoothPairing() {
    if (blePairing_) retire(std::move(blePairing_));
    assign(pairingViaBluetooth_, false);
    assign(bluetoothPairingCode_, std::string());
}

// Linking leaves the stick holding the key; the one message that makes it let go is unpair over
// a sealed session, and only that key opens one. So a link is made under the key for that one
// command whenever nothing else uses Bluetooth, until the stick took it; a stick that keeps the
// key no longer shows in linking, so the user is told how to reset it when it isn't found soon.
void AccessoryManager::unpairOverBluetooth(const AccessorySession::Key& key) {
    // Any running unpair link is retired first, so no link keeps sending under the previous key.
    pauseBluetoothUnpair();
    orphanKey_ = key;
    orphanNoticeDue_ = false;
    bleUnpairDeadline_.cancel();
    // When this fires and the stick still hasn't taken the order, the reset advice is shown. If
    // orphanForgotten already ran, orphanKey_ is empty and nothing happens.
    bleUnpairDeadline_ =
        env_.main.postAfter(kBluetoothUnpairNanos, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock() || !orphanKey_) return;
            platform::logLine("Veilvox: accessory: the stick didn't confirm over Bluetooth that "
                              "it forgot the key that couldn't be stored; still looking for it");
            orphanNoticeDue_ = true;
            showOrphanNotice();
        });
    resumeBluetoothUnpair();
}

// Only one Bluetooth user at a time: the unpair link starts only when no unpair link, linking
// attempt or normal link exists. It also doesn't start while stopped, during firmware work, or
// without a way to make a central.
void AccessoryManager::resumeBluetoothUnpair() {
    if (!orphanKey_ || bleUnpair_ || blePairing_ || ble_ || stopped_ || installingOrRestarting() ||
        !env_.makeCentral)
        return;
    auto holder = std::make_shared<BLELinkHolder>();
    bleUnpair_ = holder;
    const std::weak_ptr<BLELinkHolder> weak = holder;
    // Checked on the main thread after the hop back, so a paused or replaced unpair link doesn't
    // count as success.
    const auto current = [this, weak] { return bleUnpair_ && sameObject(weak, bleUnpair_); };
    env_.queue.post([this, holder, current, key = *orphanKey_, makeCentral = env_.makeCentral,
                     main = poster()] {
        holder->central = makeCentral();
        holder->link = std::make_unique<AccessoryBLE>(key, *holder->central);
        auto& link = *holder->link;
        // Each new session sends it again, so a drop before the stick answered costs nothing.
        link.onReady = [&link](bool ready) {
            if (ready) link.send(AccessoryWire::Command::unpair, {});
        };
        // A write the stick refused, or lost with its session, is sent again.
        link.onCommandWritten = [this, &link, main, current](bool ok) {
            if (!ok) {
                link.send(AccessoryWire::Command::unpair, {});
                return;
            }
            // Success is handled on the main thread, where orphanForgotten changes the manager's
            // state.
            main.post([this, current] {
                if (!current()) return;
                platform::logLine(
                    "Veilvox: accessory: the stick took the order to forget the key that "
                    "couldn't be stored");
                orphanForgotten();
            });
        };
    });
}

void AccessoryManager::pauseBluetoothUnpair() {
    if (bleUnpair_) retire(std::move(bleUnpair_));
}

// Ends the whole orphan unpair: key, notice, deadline and link. Called from either transport once
// the stick has taken the order.
void AccessoryManager::orphanForgotten() {
    orphanKey_.reset();
    orphanNoticeDue_ = false;
    bleUnpairDeadline_.cancel();
    pauseBluetoothUnpair();
    // The advice to reset the stick no longer holds.
    if (pairing_ == Pairing::failed(kOrphanKeyHelp)) assign(pairing_, Pairing{});
}

// Shows the reset advice once. It holds back while a pairing is waiting, and cancelPairing calls
// this again afterwards.
void AccessoryManager::showOrphanNotice() {
    if (!orphanNoticeDue_ || stopped_ || pairing_.state == Pairing::State::waiting) return;
    orphanNoticeDue_ = false;
    assign(pairing_, Pairing::failed(kOrphanKeyHelp));
    if (onAttention) onAttention();
}

// activeLink() is read on the main thread when posting; with no link, the command is dropped.
void AccessoryManager::sendCommand(AccessoryWire::Command command) {
    env_.queue.post([link = activeLink(), command] {
        if (link) link->send(command, {});
    });
}

// Offers an update only on the cable, with an outdated stick and no install or restart running.
void AccessoryManager::offerFirmwareUpdate() {
    if (!pluggedIn_ || !firmwareIsOutdated() || installingOrRestarting()) return;
    assign(firmwareOperation_, StickFlasher::Mode::update);
    assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::updateAvailable));
    if (onAttention) onAttention();
}

// A stick that doesn't announce in time moves the setup on. After a restart the wait is
// kRestartProbeNanos and ends in failure; while checking, it is kProbeNanos and ends in offering
// the install. Any other state, or a changed USB link, leaves things as they are without calling
// for attention.
void AccessoryManager::armFirmwareProbe(const std::weak_ptr<AccessoryUSB>& link) {
    firmwareProbe_.cancel();
    const bool restarting = firmwareSetup_.is(FirmwareSetup::State::restarting);
    firmwareProbe_ = env_.main.postAfter(
        restarting ? kRestartProbeNanos : kProbeNanos,
        [this, alive = std::weak_ptr<bool>(alive_), link] {
            if (!alive.lock() || !isUsb(link)) return;
            if (firmwareSetup_.is(FirmwareSetup::State::restarting))
                assign(firmwareSetup_, FirmwareSetup::failed(kNoResponse));
            else if (firmwareSetup_.is(FirmwareSetup::State::checking))
                assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::available));
            else
                return;
            if (onAttention) onAttention();
        });
}

// Checks come first: a failure before the links are taken only sets a failed setup state and
// leaves the connection as it was.
void AccessoryManager::installFirmware() {
    if (!canInstallFirmware() || !usb_) return;
    const auto& image = imageResult();
    if (!image.image) {
        assign(firmwareSetup_, FirmwareSetup::failed(image.error));
        return;
    }
    const std::int64_t version = image.image->manifest.version;
    const std::string path = usb_->path();
    auto pending = pendingFirmwareUpdates();
    // Refuses when another copy of the app is still waiting to confirm a newer version on this
    // path: pending 7 against a bundled 6 fails with kNewerCopy.
    if (auto entry = pending.find(path); entry != pending.end() && version < entry->second) {
        assign(firmwareSetup_, FirmwareSetup::failed(kNewerCopy));
        return;
    }
    if (firmwareOperation_ == StickFlasher::Mode::update) {
        // 0 means the version is unknown, so only a known version at or above the image stops an
        // update. A stick at 5 with image 5 fails; a stick at 0 goes on.
        if (firmware_ != 0 && firmware_ >= version) {
            assign(firmwareSetup_, FirmwareSetup::failed(kAlreadyCurrent));
            return;
        }
        // Recorded before writing, so handleAnnounce after the restart can tell whether the new
        // version came up.
        pending[path] = version;
        storePendingUpdates(pending);
    }
    firmwareProbe_.cancel();
    pairingDeadline_.cancel();
    assign(firmwareSetup_, FirmwareSetup::installing(0));
    assign(needsPairing_, false);
    assign(pairing_, Pairing{});
    offeredKey_.reset();

    // The links leave the manager before refreshConnection, which then sees none; they are ended
    // on the queue below.
    auto usb = std::move(usb_);
    auto ble = std::move(ble_);
    usbReady_ = false;
    bleReady_ = false;
    refreshConnection();

    // Sticks reporting a version above 4 are first asked to prepare. Others, including an unknown
    // 0, are handed over at once.
    const bool prepare = firmware_ > 4;
    // Runs on flashQueue. Progress hops to the main thread and counts only while the setup is
    // still installing. A thrown error or an unprepared stick becomes the text passed to
    // finishInstall.
    auto flash = [write = env_.writeFirmware, image = image.image, path, mode = firmwareOperation_,
                  main = poster(), this](bool prepared) {
        std::optional<std::string> error;
        if (!prepared) {
            error = kNotPrepared;
        } else {
            try {
                write(*image, path, mode, [main, this](double progress) {
                    main.post([this, progress] {
                        if (!stopped_ && firmwareSetup_.is(FirmwareSetup::State::installing))
                            assign(firmwareSetup_, FirmwareSetup::installing(progress));
                    });
                });
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        }
        main.post([this, error] { finishInstall(error); });
    };
    // The links were taken out of the manager: they end on their own thread.
    env_.queue.post([usb = std::move(usb), ble = std::move(ble), prepare, flash,
                     &flashQueue = env_.flashQueue, &queue = env_.queue] {
        if (ble) ble->stop();
        // The cable link is closed before the write is queued. The write task always runs, and
        // prepared false becomes kNotPrepared there.
        auto handOver = [usb, flash, &flashQueue, &queue](bool prepared) {
            usb->close();
            flashQueue.post([flash, prepared] { flash(prepared); });
            // This runs inside the link's own reply handling: release it from a task of its own.
            queue.post([usb] {});
        };
        if (prepare)
            usb->prepareForUpdate(handOver);
        else
            handOver(true);
    });
}

// Ignored once the manager has stopped. On success the stick should restart into the new version;
// if no announce ends the restarting state within kRestartDeadlineNanos, restartDeadlinePassed
// reports it. Either way, USB is scanned again to find the stick.
void AccessoryManager::finishInstall(std::optional<std::string> error) {
    if (stopped_) return;
    if (error) {
        assign(firmwareSetup_, FirmwareSetup::failed(*error));
        assign(pluggedIn_, false);
        if (onAttention) onAttention();
    } else {
        assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::restarting));
        firmwareProbe_.cancel();
        firmwareProbe_ =
            env_.main.postAfter(kRestartDeadlineNanos, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (alive.lock()) restartDeadlinePassed();
            });
    }
    scanUSB();
}

// Does nothing if an announce already moved the setup on. Otherwise pluggedIn_ follows whether a
// USB link exists now.
void AccessoryManager::restartDeadlinePassed() {
    if (!firmwareSetup_.is(FirmwareSetup::State::restarting)) return;
    assign(firmwareSetup_, FirmwareSetup::failed(kReconnect));
    assign(pluggedIn_, usb_ != nullptr);
    if (onAttention) onAttention();
}

} // namespace vvx::accessory
