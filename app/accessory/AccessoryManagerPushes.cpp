// The manager's handling of the stick's announce and pairing result, and what it keeps pushing:
// the Mac's protection state, the screen brightness and the call-audio route. Also the firmware
// image the application carries and the updates still to be confirmed after a restart.

#include "app/accessory/AccessoryManager.h"

#include "platform/Log.h"

namespace vvx::accessory {

void AccessoryManager::handleAnnounce(std::uint8_t firmware, bool paired, std::uint32_t keyID) {
    if (!usb_) return;
    assign(firmware_, firmware);
    applyImageVersion();
    auto pending = pendingFirmwareUpdates();
    if (auto entry = pending.find(usb_->path()); entry != pending.end()) {
        if (firmware >= entry->second) {
            pending.erase(entry);
            storePendingUpdates(pending);
        } else if (firmwareSetup_.is(FirmwareSetup::State::restarting)) {
            return; // the restart into the new version is still awaited; the probe stays armed
        }
    }
    firmwareProbe_.cancel();
    bool attention = false;
    if (!(firmwareSetup_.is(FirmwareSetup::State::updateAvailable) && firmwareIsOutdated()))
        assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::idle));
    if (firmwareIsOutdated() && !updatePrompted_) {
        assign(updatePrompted_, true);
        assign(firmwareOperation_, StickFlasher::Mode::update);
        assign(firmwareSetup_, FirmwareSetup::of(FirmwareSetup::State::updateAvailable));
        attention = true;
    }
    // The stick that holds the key no one could keep, on the cable: told at once to forget it.
    if (orphanKey_ && paired && AccessorySession::keyID(*orphanKey_) == keyID) {
        platform::logLine("Veilvox: accessory: told the stick on USB to forget the key that "
                          "couldn't be stored");
        env_.queue.post([usb = usb_] {
            if (usb->isOpen()) usb->sendFrame(AccessoryWire::Frame::unpair, {});
        });
        orphanForgotten();
    }
    const auto key = storedKey();
    if (key && paired && AccessorySession::keyID(*key) == keyID) {
        assign(needsPairing_, false);
        markAttached(usb_);
    } else if (!needsPairing_ && pairing_.state != Pairing::State::done) {
        assign(needsPairing_, true);
        if (pairing_.state != Pairing::State::waiting) attention = true;
    }
    if (attention && onAttention) onAttention();
}

void AccessoryManager::markAttached(const std::shared_ptr<AccessoryUSB>& link) {
    if (!link) return;
    env_.queue.post([link] {
        link->setAttached(true);
        link->heartbeat();
    });
}

void AccessoryManager::handlePairResult(std::uint8_t code, std::uint32_t keyID, bool viaBluetooth) {
    if (!offeredKey_) return;
    const auto key = *offeredKey_;
    offeredKey_.reset();
    pairingDeadline_.cancel();
    if (code == 1) {
        assign(pairing_, Pairing::failed("Pairing was declined on the stick."));
        return;
    }
    if (code != 0 || AccessorySession::keyID(key) != keyID) {
        assign(pairing_, Pairing::failed("The stick didn\u2019t confirm in time."));
        return;
    }
    if (auto failure = AccessorySession::storePairingKey(env_.keyring, key)) {
        // The stick took a key this computer couldn't keep: it is told to forget it the way
        // the key came, so both sides agree the pairing failed and a new pairing starts from
        // nothing.
        if (viaBluetooth)
            unpairOverBluetooth(key);
        else
            env_.queue.post([usb = usb_] {
                if (usb && usb->isOpen()) usb->sendFrame(AccessoryWire::Frame::unpair, {});
            });
        assign(pairing_, Pairing::failed(std::move(*failure)));
        return;
    }
    platform::logLine("Veilvox: accessory: paired");
    assign(paired_, true);
    assign(needsPairing_, false);
    assign(pairing_, Pairing{Pairing::State::done, {}});
    if (!viaBluetooth) markAttached(usb_);
    // The old Bluetooth link carried the old key.
    if (ble_) retire(std::move(ble_));
    bleReady_ = false;
    startBluetooth(key);
}

void AccessoryManager::stateTick() {
    env_.queue.post([side = queueSide_, main = poster(), this] {
        const float level = side->audio ? side->audio->level() : 0.0f;
        main.post([this, level] { assign(level_, level); });
    });
    const auto link = activeLink();
    if (!link) return;
    const auto& model = env_.model;
    const auto state = AccessoryWire::macState(model.phase() == LockModel::Phase::protecting,
                                               model.phase() == LockModel::Phase::starting,
                                               model.passingThrough());
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(state),
                                      static_cast<std::uint8_t>(model.wantsProtection() ? 1 : 0)};
    if (sentState_ == payload) return;
    sentState_ = payload;
    env_.queue.post([link, payload] { link->send(AccessoryWire::Command::macState, payload); });
}

// A dragged slider sends at most one push per 80 ms, carrying the value current when it runs.
void AccessoryManager::scheduleBrightnessPush() {
    if (brightnessPending_) return;
    brightnessPending_ = true;
    brightnessWork_ =
        env_.main.postAfter(kBrightnessDelayNanos, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) return;
            brightnessPending_ = false;
            const std::uint8_t payload[] = {AccessoryWire::brightnessPercent(brightness_)};
            env_.queue.post([link = activeLink(), byte = payload[0]] {
                const std::uint8_t bytes[] = {byte};
                if (link) link->send(AccessoryWire::Command::brightness, bytes);
            });
        });
}

std::optional<std::string> AccessoryManager::audioRouteKey() const {
    const auto link = activeLink();
    if (!link || status_.sco == 0) return std::nullopt;
    return std::string(rawValue(link->kind())) + "-" + (status_.sco == 2 ? "16000" : "8000") + "-" +
           outputName_.value_or("");
}

void AccessoryManager::updateAudioRoute() {
    const auto key = audioRouteKey();
    if (key == audioKey_) return;
    audioKey_ = key;
    if (!key) assign(level_, 0.0f);
    std::weak_ptr<AccessoryLink> link = key ? activeLink() : nullptr;
    const int rate = status_.sco == 2 ? 16000 : 8000;
    env_.queue.post(
        [side = queueSide_, present = key.has_value(), link, rate, name = outputName_,
         env = AccessoryAudio::Environment{env_.audio, env_.queue, env_.queue.clock()}] {
            if (side->audio) side->audio->stop();
            side->audio.reset();
            if (present) side->audio = AccessoryAudio::start(env, link, rate, name);
        });
}

const AccessoryManager::ImageResult& AccessoryManager::imageResult() {
    if (!imageResult_) {
        ImageResult result;
        try {
            result.image = std::make_shared<const StickFlasher::Image>(env_.loadFirmware());
        } catch (const StickFlasher::ImageMissing& error) {
            result.error = error.what();
            result.missing = true;
        } catch (const std::exception& error) {
            result.error = error.what();
        }
        imageResult_ = std::move(result);
    }
    return *imageResult_;
}

void AccessoryManager::applyImageVersion() {
    const auto& result = imageResult();
    assign(missingFirmwareText_, result.missing ? result.error : std::string());
    if (result.image)
        assign(bundledFirmwareVersion_,
               std::optional<std::int64_t>(result.image->manifest.version));
}

// Stored as a list of [path, version] pairs; anything else reads as no pending update.
AccessoryManager::PendingUpdates AccessoryManager::pendingFirmwareUpdates() const {
    const auto stored = env_.preferences.arrayValue(kPendingUpdatesKey);
    if (!stored) return {};
    PendingUpdates updates;
    for (const auto& entry : *stored) {
        const auto* pair = entry.get<platform::SettingArray>();
        if (!pair || pair->size() != 2) return {};
        const auto* path = (*pair)[0].get<std::string>();
        const auto* version = (*pair)[1].get<std::int64_t>();
        if (!path || !version) return {};
        updates[*path] = *version;
    }
    return updates;
}

void AccessoryManager::storePendingUpdates(const PendingUpdates& updates) {
    platform::SettingArray list;
    for (const auto& [path, version] : updates)
        list.push_back(platform::SettingArray{path, version});
    env_.preferences.set(kPendingUpdatesKey, list);
}

} // namespace vvx::accessory
