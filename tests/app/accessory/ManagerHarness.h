#pragma once
// A stick manager on virtual time for tests: the main loop is a manual executor, the link's
// thread is the test's own reactor (so "waiting for the link's thread" is running the task),
// sticks are simulated on pseudo-terminals, Bluetooth centrals are fakes the test drives, and
// the keyring, settings and audio server live in memory.

#include "app/accessory/AccessoryManager.h"
#include "app/accessory/StickGatt.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "platform/keyring/MemoryKeyring.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/DeviceInfo.h"
#include "tests/support/FakeBluetoothCentral.h"
#include "tests/support/LinkLoop.h"
#include "tests/support/RecordingModemLines.h"
#include "tests/support/SimulatedStick.h"
#include "tests/support/StickSessionPeer.h"
#include "tests/support/TestFirmwareImage.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vvx::accessory::test {

constexpr std::int64_t kMs = testing::LinkLoop::kMillis;

class StubFinder final : public StickFinder {
  public:
    std::optional<std::string> find() override {
        ++calls;
        return path;
    }
    std::optional<std::string> path;
    int calls = 0;
};

class FakeLock final : public LockModel {
  public:
    Phase phase() const override { return phase_; }
    bool passingThrough() const override { return passing; }
    bool wantsProtection() const override { return wants; }
    void toggleLock() override {
        ++toggles;
        wants = !wants;
    }
    Phase phase_ = Phase::off;
    bool passing = false;
    bool wants = false;
    int toggles = 0;
};

// Hands the manager a central whose fake stays with the test, so that what a link did can be read
// after the manager released it.
class LentCentral final : public platform::BluetoothCentral {
  public:
    explicit LentCentral(testing::FakeBluetoothCentral& fake) : fake_(fake) {}
    ~LentCentral() override { fake_.setDelegate(nullptr); }
    void setDelegate(platform::BluetoothCentralDelegate* d) override { fake_.setDelegate(d); }
    platform::BluetoothState state() const override { return fake_.state(); }
    std::vector<std::string> connectedPeripherals(const std::string& s) override {
        return fake_.connectedPeripherals(s);
    }
    void scan(const std::string& s) override { fake_.scan(s); }
    void stopScan() override { fake_.stopScan(); }
    void connect(const std::string& p) override { fake_.connect(p); }
    void cancelConnection(const std::string& p) override { fake_.cancelConnection(p); }
    void discoverServices(const std::string& p, const std::vector<std::string>& s) override {
        fake_.discoverServices(p, s);
    }
    void discoverCharacteristics(const std::string& p, const std::string& s,
                                 const std::vector<std::string>& c) override {
        fake_.discoverCharacteristics(p, s, c);
    }
    void setNotify(const std::string& p, const std::string& c, bool on) override {
        fake_.setNotify(p, c, on);
    }
    void read(const std::string& p, const std::string& c) override { fake_.read(p, c); }
    void write(const std::string& p, const std::string& c, std::span<const std::uint8_t> v,
               bool withResponse) override {
        fake_.write(p, c, v, withResponse);
    }
    void bond(const std::string& p) override { fake_.bond(p); }
    void confirm(const std::string& p, bool matches) override { fake_.confirm(p, matches); }
    bool canSendWithoutResponse(const std::string& p) const override {
        return fake_.canSendWithoutResponse(p);
    }

  private:
    testing::FakeBluetoothCentral& fake_;
};

inline AccessorySession::Key keyOf(std::uint8_t fill) {
    AccessorySession::Key key{};
    key.fill(fill);
    return key;
}

// A device running at the call's wide rate, so that no resampling blurs what the tests count.
inline platform::AudioDeviceInfo at16k(platform::AudioDeviceInfo info) {
    info.sampleRate = 16000;
    return info;
}

inline std::string name(const AccessoryFirmwareSetup& s) {
    using S = AccessoryFirmwareSetup::State;
    switch (s.state) {
    case S::idle:
        return "idle";
    case S::checking:
        return "checking";
    case S::available:
        return "available";
    case S::updateAvailable:
        return "updateAvailable";
    case S::restarting:
        return "restarting";
    case S::installing:
        return "installing";
    case S::failed:
        return "failed: " + s.message;
    }
    return "?";
}

} // namespace vvx::accessory::test

namespace vvx::accessory {
inline void PrintTo(const AccessoryFirmwareSetup& s, std::ostream* os) {
    *os << test::name(s);
}
} // namespace vvx::accessory

namespace vvx::accessory::test {

struct ManagerHarness {
    using Bytes = std::vector<std::uint8_t>;

    explicit ManagerHarness(platform::Executor* flashQueue = nullptr)
        : flash(flashQueue ? *flashQueue : manualFlash) {
        mic =
            audio.addDevice(at16k(testing::deviceInfo("Veilvox_Mic", "Veilvox Microphone", 1, 0)));
        speakers = audio.addDevice(at16k(testing::deviceInfo("speakers", "Speakers", 0, 2)));
        audio.setDefault(platform::Direction::output, speakers);
    }
    ~ManagerHarness() {
        manager.reset();
        pump();
    }

    void make() {
        manager = std::make_unique<AccessoryManager>(AccessoryManager::Environment{
            lock, prefs, keyring, main, loop.reactor,
            [this](std::function<void()> task) {
                // What was posted before runs first, as on the real thread.
                bool done = false;
                loop.reactor.post([&] {
                    task();
                    done = true;
                });
                while (!done)
                    loop.reactor.runOnce(0);
            },
            flash, finder, lines, audio,
            [this]() -> std::unique_ptr<platform::BluetoothCentral> {
                fakes.push_back(std::make_unique<testing::FakeBluetoothCentral>());
                centrals.push_back(fakes.back().get());
                return std::make_unique<LentCentral>(*fakes.back());
            },
            [this] {
                if (imageMissing) throw StickFlasher::ImageMissing("No image in this build.");
                if (imageError) throw StickFlasher::Failure(*imageError);
                return StickFlasher::Image::parse(
                    testing::TestFirmwareImage::standard(imageVersion).file());
            },
            [this](const StickFlasher::Image& image, const std::string& path,
                   StickFlasher::Mode mode, const StickFlasher::Progress& progress) {
                writes.push_back({image.manifest.version, path, mode});
                if (write) write(image, path, mode, progress);
            }});
        manager->onAttention = [this] { ++attention; };
        manager->onChange = [this] {
            if (!manager) return; // a change told while the manager is being destroyed
            const auto now = name(manager->firmwareSetup());
            if (setups.empty() || setups.back() != now) setups.push_back(now);
        };
    }
    void start() {
        if (!manager) make();
        manager->start();
        pump();
    }

    // Runs both loops until neither has anything to do now.
    void pump() {
        for (;;) {
            int ran = main.runPending();
            for (int r; (r = loop.reactor.runOnce(ran > 0 ? 0 : 1)) > 0;)
                ran += r;
            if (ran == 0 && main.runPending() == 0) return;
        }
    }
    // Moves both virtual clocks together, letting bytes in flight arrive after each step.
    void advance(std::int64_t nanos, std::int64_t step = 10 * kMs) {
        pump();
        while (nanos > 0) {
            const auto d = std::min(step, nanos);
            loop.clock.advance(d);
            main.advance(d);
            pump();
            nanos -= d;
        }
    }
    // Advances until done holds, for at most limit of virtual time.
    bool advanceUntil(const std::function<bool()>& done, std::int64_t limit = 10'000 * kMs) {
        pump();
        for (std::int64_t t = 0; !done() && t < limit; t += 10 * kMs)
            advance(10 * kMs);
        return done();
    }
    // Real time for bytes that cross a pseudo-terminal or another thread.
    bool waitFor(const std::function<bool()>& done, int realMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            main.runPending();
            loop.reactor.runOnce(2);
        }
        return true;
    }

    // Real time for bytes already written to reach the stick.
    void settleBytes() {
        for (int i = 0; i < 20; ++i)
            loop.reactor.runOnce(1);
    }

    // A stick on USB: found by the next scan, then booted (announce and all).
    testing::SimulatedStick& plugIn(testing::SimulatedStick::Options options = {}) {
        stick = std::make_unique<testing::SimulatedStick>(loop.reactor, options);
        finder.path = stick->path();
        advanceUntil([&] { return manager->pluggedIn(); }, 2100 * kMs);
        stick->start();
        pump();
        return *stick;
    }
    // A stick that holds this Mac's stored key, up to a ready USB connection.
    testing::SimulatedStick& plugInPaired(std::uint8_t firmware = 6) {
        storeKey();
        plugIn(
            {.firmware = firmware, .paired = true, .storedKeyID = *AccessorySession::keyID(key)});
        advanceUntil([&] { return manager->connection() == AccessoryConnection::usb; });
        return *stick;
    }
    void unplug() {
        stick.reset();
        finder.path.reset();
        waitFor([&] { return !manager->pluggedIn(); });
    }
    void storeKey() { AccessorySession::storePairingKey(keyring, key); }

    // The fake Bluetooth link brought to a finished handshake with `holder`, found at stickId
    // advertising `advert`.
    void bluetoothUp(testing::FakeBluetoothCentral& central, testing::StickSessionPeer& holder,
                     const std::string& stickId = "/org/bluez/hci0/dev_AA",
                     std::optional<Bytes> advert = std::nullopt) {
        auto* d = central.delegate;
        central.currentState = platform::BluetoothState::poweredOn;
        d->stateChanged(platform::BluetoothState::poweredOn);
        d->discovered(stickId, std::move(advert));
        d->connected(stickId);
        d->servicesDiscovered(stickId, {uuid(StickGatt::service)}, true);
        d->characteristicsDiscovered(stickId, uuid(StickGatt::service),
                                     {uuid(StickGatt::uplinkAudio), uuid(StickGatt::downlinkAudio),
                                      uuid(StickGatt::status), uuid(StickGatt::commands),
                                      uuid(StickGatt::handshake)},
                                     true);
        d->valueUpdated(stickId, uuid(StickGatt::handshake), holder.nonce());
        const auto proof = holder.answer(central.writes.back().value);
        d->valueUpdated(stickId, uuid(StickGatt::handshake), *proof);
        pump();
    }
    // The same with the stick that holds key.
    void bluetoothUp(testing::FakeBluetoothCentral& central) { bluetoothUp(central, peer); }
    // A status notified over the Bluetooth link.
    void bluetoothStatus(testing::FakeBluetoothCentral& central, const AccessoryStatus& status) {
        central.delegate->valueUpdated("/org/bluez/hci0/dev_AA", uuid(StickGatt::status),
                                       peer.seal(++bleCounter, testing::encodeStatus(status)));
        pump();
    }
    // The commands the stick got over USB, as (command, payload).
    std::vector<Bytes> usbCommands() const {
        std::vector<Bytes> out;
        for (const auto& r : stick->received())
            if (r.code == AccessoryWire::Frame::command) out.push_back(r.payload);
        return out;
    }
    // The commands sent over the fake Bluetooth link, opened as the stick would.
    std::vector<Bytes> bluetoothCommands(testing::FakeBluetoothCentral& central) {
        std::vector<Bytes> out;
        for (const auto& w : central.writes)
            if (w.characteristic == uuid(StickGatt::commands))
                if (auto opened = peer.openMacFrame(w.value)) out.push_back(*opened);
        return out;
    }

    struct Write {
        std::int64_t version;
        std::string path;
        StickFlasher::Mode mode;
    };

    platform::ManualExecutor main;
    platform::ManualExecutor manualFlash;
    platform::Executor& flash;
    testing::LinkLoop loop;
    platform::MemorySettingsStore prefs;
    platform::MemoryKeyring keyring;
    StubFinder finder;
    testing::RecordingModemLines lines;
    platform::SimulatedAudioSystem audio;
    std::uint32_t mic = 0, speakers = 0;
    FakeLock lock;
    std::vector<std::unique_ptr<testing::FakeBluetoothCentral>> fakes;
    std::vector<testing::FakeBluetoothCentral*> centrals;
    AccessorySession::Key key = keyOf(0x42);
    testing::StickSessionPeer peer{key, Bytes(16, 0x9C)};
    std::uint32_t bleCounter = 0;
    int imageVersion = 6;
    std::optional<std::string> imageError;
    bool imageMissing = false;
    std::function<void(const StickFlasher::Image&, const std::string&, StickFlasher::Mode,
                       const StickFlasher::Progress&)>
        write;
    std::vector<Write> writes;
    std::unique_ptr<testing::SimulatedStick> stick;
    std::unique_ptr<AccessoryManager> manager;
    int attention = 0;
    std::vector<std::string> setups;
};

} // namespace vvx::accessory::test
