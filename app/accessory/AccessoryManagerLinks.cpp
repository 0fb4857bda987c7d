/*
 * Forwards the Bluetooth holder's calls to its link, dropping them while the link isn't made, and
 * sends each new connection its set-up.
 */
#include "app/accessory/AccessoryManagerLinks.h"

namespace vvx::accessory {

void BLELinkHolder::send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) {
    if (link) link->send(command, payload);
}

void BLELinkHolder::sendAudio(std::span<const std::uint8_t> packet) {
    if (link) link->sendAudio(packet);
}

void BLELinkHolder::stop() {
    stopped_ = true;
    if (link) link->stop();
}

// stopped_ lets resume act only after stop, so a link that was never stopped gets no resume call.
void BLELinkHolder::resume() {
    if (!stopped_) return;
    stopped_ = false;
    if (link) link->resume();
}

void sendLinkSetup(AccessoryLink* link, std::uint8_t brightness) {
    if (!link) return;
    link->send(AccessoryWire::Command::downlinkCodec, AccessoryWire::kDownlinkCodecPayload);
    const std::uint8_t payload[] = {brightness};
    link->send(AccessoryWire::Command::brightness, payload);
}

} // namespace vvx::accessory
