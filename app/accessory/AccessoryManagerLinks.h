#pragma once
// What the stick manager keeps of its links between threads: the Bluetooth link and the linking
// attempt with the central each one owns (both made and used on the link's thread only), the
// posting of link events to the main thread, and the set-up every new connection gets.

#include "app/accessory/AccessoryBLE.h"
#include "app/accessory/AccessoryBLEPairing.h"
#include "app/accessory/AccessoryLink.h"
#include "platform/Executor.h"
#include "platform/bluetooth/BluetoothCentral.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vvx::accessory {

// The Bluetooth link with its own central; the manager holds it from the main thread while the
// link itself is made, used, stopped and released on the link's thread.
class BLELinkHolder final : public AccessoryLink {
  public:
    std::unique_ptr<platform::BluetoothCentral> central;
    std::unique_ptr<AccessoryBLE> link; // destroyed before its central

    AccessoryTransport kind() const noexcept override { return AccessoryTransport::bluetooth; }
    bool ready() const noexcept override { return link && link->ready(); }
    void send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) override;
    void sendAudio(std::span<const std::uint8_t> packet) override;
    void stop();
    // Scans again after stop(); a link that was not stopped is left alone.
    void resume();

  private:
    bool stopped_ = false;
};

// One Bluetooth linking attempt with its own central, likewise on the link's thread.
struct BLEPairingHolder {
    std::unique_ptr<platform::BluetoothCentral> central;
    std::unique_ptr<AccessoryBLEPairing> object; // destroyed before its central
};

// Posts from any thread to the main thread, where the task runs only while the manager lives.
struct MainPoster {
    platform::Executor* main;
    std::weak_ptr<bool> alive;

    void post(std::function<void()> task) const {
        main->post([alive = alive, task = std::move(task)] {
            if (alive.lock()) task();
        });
    }
};

// Whether weak and strong name the same object, without taking a reference.
template <class A, class B>
bool sameObject(const std::weak_ptr<A>& weak, const std::shared_ptr<B>& strong) noexcept {
    return !weak.owner_before(strong) && !strong.owner_before(weak);
}

// What a new connection is sent first: the downlink codec, then the screen brightness.
void sendLinkSetup(AccessoryLink* link, std::uint8_t brightness);

} // namespace vvx::accessory
