#pragma once
// The stick manager's three state values that every stick view reads, and the protection model
// as the stick sees it.

#include <string>

namespace vvx::accessory {

// The link the manager talks through.
enum class AccessoryConnection { none, usb, bluetooth };

// Progress of a pairing attempt; a failure carries its sentence for the user.
struct AccessoryPairing {
    enum class State { idle, waiting, done, failed };
    State state = State::idle;
    std::string message; // failed only

    static AccessoryPairing failed(std::string text) { return {State::failed, std::move(text)}; }
    bool operator==(const AccessoryPairing&) const = default;
};

// Progress of firmware detection, installation and update.
struct AccessoryFirmwareSetup {
    enum class State {
        idle,
        checking,        // a stick is attached and its announce is awaited
        available,       // no product firmware answered: installation can be offered
        updateAvailable, // the stick runs older firmware than the application carries
        restarting,      // written; the restart with the expected version is awaited
        installing,
        failed,
    };
    State state = State::idle;
    double progress = 0; // installing only, 0...1
    std::string message; // failed only

    static AccessoryFirmwareSetup of(State s) { return {s, 0, {}}; }
    static AccessoryFirmwareSetup installing(double p) { return {State::installing, p, {}}; }
    static AccessoryFirmwareSetup failed(std::string text) {
        return {State::failed, 0, std::move(text)};
    }
    bool is(State s) const noexcept { return state == s; }
    bool operator==(const AccessoryFirmwareSetup&) const = default;
};

// The widget model as the stick uses it: the state pushed to the stick's screen, and the lock
// toggle that its front button drives through the model's own gate.
class LockModel {
  public:
    enum class Phase { off, starting, protecting };
    virtual ~LockModel() = default;
    virtual Phase phase() const = 0;
    virtual bool passingThrough() const = 0;
    virtual bool wantsProtection() const = 0;
    virtual void toggleLock() = 0;
};

} // namespace vvx::accessory
