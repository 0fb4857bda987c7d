// The stick manager on virtual time: which link it talks through, what a new connection is
// sent, status and button handling, pairing, the announce, firmware updates and the pushes.

#include "app/accessory/StickViewState.h"
#include "tests/app/accessory/ManagerHarness.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vvx::accessory::test {
namespace {

// What the user reads when linking worked but no keyring took the key.
constexpr const char* kKeyringMissing =
    "Veilvox couldn’t store the pairing key: org.freedesktop.secrets was not provided by any "
    ".service files. Start your desktop’s keyring, then pair again.";

using AccessoryWire::Command;
using AccessoryWire::Frame;
using Bytes = std::vector<std::uint8_t>;
using Setup = AccessoryFirmwareSetup::State;

const Bytes kCodec{0x30, 0x00, 0x18};

// gtest builds this fixture anew for every TEST_F, so the harness state the tests touch (manager,
// keyring, prefs, centrals, stick, attention count, recorded writes and setups) starts fresh each
// time. The loops below that rerun scenarios inside one test have to reset that state themselves.
class AccessoryManagerTest : public ::testing::Test, public ManagerHarness {};

TEST_F(AccessoryManagerTest, USBWinsOverBluetoothAndUnpluggingFallsBackToBluetooth) {
    // The key is stored before start() so the manager finds it at start-up and creates its single
    // Bluetooth central straight away. Without it, the centrals vector would stay empty, as the
    // next test shows.
    storeKey();
    start();
    ASSERT_EQ(centrals.size(), 1u) << "a stored key starts Bluetooth at once";
    auto& central = *centrals[0];
    // Once the Bluetooth link is up it is the active connection, and the stick hears the set-up
    // bytes and then the brightness push. The push is 0x42 followed by a percentage, so 80 here;
    // the brightness test maps 1.0 to 100.
    bluetoothUp(central);
    EXPECT_EQ(manager->connection(), AccessoryConnection::bluetooth);
    EXPECT_EQ(bluetoothCommands(central), (std::vector<Bytes>{kCodec, {0x42, 80}}));

    // USB takes priority over the running Bluetooth link. The central is told stopScan rather than
    // being thrown away, which is why the same object is still in centrals after unplugging.
    plugInPaired();
    EXPECT_EQ(manager->connection(), AccessoryConnection::usb);
    EXPECT_TRUE(central.called("stopScan")) << "the Bluetooth link is stopped while USB is ready";
    // The commands reach the simulated stick asynchronously. waitFor polls until at least two have
    // arrived instead of assuming they are there when plugInPaired returns.
    ASSERT_TRUE(waitFor([&] { return usbCommands().size() >= 2; }));
    EXPECT_EQ(usbCommands()[0], kCodec) << "every new connection gets the set-up again";
    EXPECT_EQ(usbCommands()[1], (Bytes{0x42, 80}));

    // The central's recorded calls are cleared so that the scan check below sees only what
    // unplugging caused, not the earlier stopScan.
    central.calls.clear();
    // Unplugging does not hand over to Bluetooth by itself. The connection reads none until the
    // central reports the link up again, and that link then gets the same set-up as before.
    unplug();
    EXPECT_EQ(manager->connection(), AccessoryConnection::none);
    EXPECT_FALSE(manager->pluggedIn());
    // uuid() turns the GATT service id into the text the fake central records, so the expected
    // call reads "scan " followed by that id.
    EXPECT_TRUE(central.called("scan " + uuid(StickGatt::service)))
        << "the stopped link scans again";
    bluetoothUp(central);
    EXPECT_EQ(manager->connection(), AccessoryConnection::bluetooth);
    EXPECT_EQ(centrals.size(), 1u) << "the same link object comes back";
}

// Neither plugging in nor unplugging creates a Bluetooth central when no key is stored. The two 3
// s waits give any delayed link creation time to show up before centrals is checked.
TEST_F(AccessoryManagerTest, WithoutAStoredKeyNoBluetoothLinkIsEverMade) {
    start();
    plugIn({.firmware = 6});
    advance(3000 * kMs);
    unplug();
    advance(3000 * kMs);
    EXPECT_TRUE(centrals.empty());
    EXPECT_EQ(manager->connection(), AccessoryConnection::none);
}

TEST_F(AccessoryManagerTest, AttentionOnlyWhenALinkComesUpFromNone) {
    storeKey();
    make();
    // The setting reaches the "accessory.window" pref at once, before start() runs, so it needs no
    // live connection to persist.
    manager->setShowWindowOnConnect(true);
    EXPECT_EQ(prefs.boolValue("accessory.window"), true);
    start();
    bluetoothUp(*centrals[0]);
    // attention counts requests to bring the stick window forward. Going from no link to Bluetooth
    // is one such transition; handing over from Bluetooth to USB is not.
    EXPECT_EQ(attention, 1);
    plugInPaired();
    EXPECT_EQ(manager->connection(), AccessoryConnection::usb);
    EXPECT_EQ(attention, 1) << "bluetooth to usb asks for nothing";
}

TEST_F(AccessoryManagerTest, StatusesOnlyCountFromTheActiveLink) {
    storeKey();
    start();
    auto& central = *centrals[0];
    bluetoothUp(central);
    plugInPaired();
    AccessoryStatus s;
    s.batteryPercent = 33;
    // A status arriving on the Bluetooth link while USB is active must not replace the stored
    // status, so battery 33 never shows up.
    bluetoothStatus(central, s);
    EXPECT_NE(manager->status().batteryPercent, 33) << "Bluetooth status while USB is active";
    // No sendStatus is called here. The changed values reach the manager only through what 1.1 s
    // of virtual time triggers on the USB side, and the charging flag turns the text into "57%
    // (charging)".
    stick->status.batteryPercent = 57;
    stick->status.flags = AccessoryStatus::kChargingFlag;
    advance(1100 * kMs);
    EXPECT_TRUE(waitFor([&] { return manager->batteryText() == "57% (charging)"; }));
    unplug();
    // With no link left, status() falls back to a default-constructed AccessoryStatus and compares
    // equal to it.
    EXPECT_EQ(manager->status(), AccessoryStatus{}) << "no link: the default status";
}

TEST_F(AccessoryManagerTest, ButtonCounterTogglesOnceForEveryOddNumberOfNewPresses) {
    start();
    auto& plugged = plugInPaired();
    struct Step {
        std::uint8_t counter;
        int toggles;
        int presses;
    };
    // The first status after connecting sets the baseline counter without toggling the lock. Every
    // later difference is counted modulo 256, because the counter is a uint8_t.
    EXPECT_EQ(lock.toggles, 0) << "the first status after connecting only records the counter";
    // From 0: 250 presses cancel out; 250 to 3 is 9; 3 to 10 is 7; 10 to 12 cancel out.
    for (const Step& step :
         {Step{250, 0, 1}, Step{3, 1, 2}, Step{10, 2, 3}, Step{12, 2, 4}, Step{12, 2, 4}}) {
        // Worked trace: 0 to 250 is 250 presses, even, so no toggle but presses becomes 1. 250 to
        // 3 wraps to 9, odd, so toggles 1 and presses 2. 3 to 10 is 7, so toggles 2 and presses 3.
        // 10 to 12 is 2, so no toggle and presses 4. A repeated 12 means no new presses, so
        // nothing changes. The presses value counts statuses that brought new presses, not the
        // presses themselves.
        plugged.status.buttonPresses = step.counter;
        plugged.sendStatus();
        ASSERT_TRUE(waitFor([&] { return manager->status().buttonPresses == step.counter; }));
        EXPECT_EQ(lock.toggles, step.toggles) << int(step.counter);
        EXPECT_EQ(manager->buttonPresses(), step.presses) << int(step.counter);
        // lastPressLocks() mirrors what the lock model wants after each step; the fake lock sets
        // wants, and the manager reports it back.
        EXPECT_EQ(manager->lastPressLocks(), lock.wants);
    }
}

TEST_F(AccessoryManagerTest, MacStateIsSentWhenItChangesAndAgainOnANewConnection) {
    start();
    plugInPaired();
    // Collects the payloads of every USB command whose first byte is 0x40, with that byte
    // stripped, so each entry is the two state bytes.
    auto macStates = [&] {
        std::vector<Bytes> out;
        for (const auto& c : usbCommands())
            if (c[0] == 0x40) out.emplace_back(c.begin() + 1, c.end());
        return out;
    };
    // 300 ms of virtual time lets the first state go out. The extra 600 ms and settleBytes then
    // show that an unchanged state is not sent again.
    advance(300 * kMs);
    ASSERT_TRUE(waitFor([&] { return macStates().size() == 1; }));
    advance(600 * kMs);
    settleBytes();
    EXPECT_EQ(macStates(), (std::vector<Bytes>{{0, 0}})) << "a steady state is sent once";
    struct Case {
        LockModel::Phase phase;
        bool passing, wants;
        Bytes payload;
    };
    // The expected payload is {phase byte, wants}: starting gives 1 and protecting gives 2. When
    // the phase is off, passing gives 3 and not passing gives 0, so passing overrides the phase
    // byte.
    for (const Case& c : {Case{LockModel::Phase::starting, false, true, {1, 1}},
                          Case{LockModel::Phase::protecting, false, true, {2, 1}},
                          Case{LockModel::Phase::off, true, false, {3, 0}},
                          Case{LockModel::Phase::off, false, false, {0, 0}}}) {
        lock.phase_ = c.phase;
        lock.passing = c.passing;
        lock.wants = c.wants;
        // Each change is given 260 ms before the latest payload is checked. A check waiting less
        // might still see the previous state.
        advance(260 * kMs);
        EXPECT_TRUE(waitFor([&] { return macStates().back() == c.payload; }));
    }
    // The count before unplugging is printed only to help read a failure. The assertion is that
    // the new stick gets exactly one state message, not a repeat of the history.
    const auto sent = macStates().size();
    unplug();
    plugInPaired();
    advance(300 * kMs);
    ASSERT_TRUE(waitFor([&] { return !macStates().empty(); }));
    settleBytes();
    EXPECT_EQ(macStates().size(), 1u) << "the new stick hears the state once, " << sent;
}

TEST_F(AccessoryManagerTest, BrightnessPushesAreCoalescedAndClamped) {
    start();
    plugInPaired();
    // Earlier received bytes are dropped, so only pushes caused by the calls below are counted.
    stick->clearReceived();
    // Five calls in a row: 1.7 is clamped to 1.0 both in brightness() and in the stored pref.
    // After 200 ms only one push goes out, {0x42, 100}, because the earlier values are coalesced
    // away.
    for (double b : {0.1, 0.2, 0.3, 0.4, 1.7})
        manager->setBrightness(b);
    EXPECT_EQ(manager->brightness(), 1.0);
    EXPECT_EQ(prefs.doubleValue("accessory.brightness"), 1.0);
    advance(200 * kMs);
    auto pushes = [&] {
        std::vector<Bytes> out;
        for (const auto& c : usbCommands())
            if (c[0] == 0x42) out.push_back(c);
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return !pushes().empty(); }));
    settleBytes();
    EXPECT_EQ(pushes(), (std::vector<Bytes>{{0x42, 100}}));
}

TEST_F(AccessoryManagerTest, USBPairingFlows) {
    struct Case {
        testing::SimulatedStick::Options options;
        AccessoryPairing expected;
        bool stored;
    };
    // The three outcomes: a stick that accepts stores the key; a stick that declines fails with
    // its own text; a stick answering with the wrong key id fails with the same text as a timeout.
    // Only the first stores anything.
    const Case cases[] = {
        {{.firmware = 6}, {AccessoryPairing::State::done, {}}, true},
        {{.firmware = 6, .declinePairing = true},
         AccessoryPairing::failed("Pairing was declined on the stick."),
         false},
        {{.firmware = 6, .wrongKeyID = true},
         AccessoryPairing::failed("The stick didn\u2019t confirm in time."),
         false},
    };
    for (const auto& c : cases) {
        // All cases share one fixture, so the manager, keyring and attention count are reset by
        // hand before each run.
        manager.reset();
        keyring = {};
        attention = 0;
        start();
        plugIn(c.options);
        ASSERT_TRUE(waitFor([&] { return manager->needsPairing(); }));
        // A stick without this computer's key needs the user, so exactly one attention request is
        // expected per case.
        EXPECT_EQ(attention, 1) << "a stick without this Mac's key asks for the user";
        manager->pairOverUSB();
        EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::waiting);
        // The log capture starts before the stick answers, so it can show whether the "paired"
        // line was written. That line appears only in the case that stored a key.
        platform::LogCapture log;
        ASSERT_TRUE(waitFor([&] { return stick->count(Frame::pairKey) == 1; }));
        // 200 ms of virtual time is advanced before waiting for the state to leave waiting, so the
        // manager's part of the exchange can run.
        advance(200 * kMs);
        ASSERT_TRUE(
            waitFor([&] { return manager->pairing().state != AccessoryPairing::State::waiting; }));
        EXPECT_EQ(manager->pairing(), c.expected);
        EXPECT_EQ(manager->paired(), c.stored);
        EXPECT_EQ(AccessorySession::storedPairingKey(keyring).has_value(), c.stored);
        EXPECT_EQ(log.contains("Veilvox: accessory: paired"), c.stored);
        if (c.stored) {
            EXPECT_FALSE(manager->needsPairing());
            EXPECT_TRUE(advanceUntil([&] {
                return manager->connection() == AccessoryConnection::usb;
            })) << "the paired stick is adopted";
            // Storing the key over USB also creates the one Bluetooth central for that key.
            EXPECT_EQ(centrals.size(), 1u) << "a Bluetooth link for the new key";
        }
        // Each case unplugs at the end, so the next case starts with the port free.
        unplug();
    }
}

TEST_F(AccessoryManagerTest, AKeyThatCantBeStoredFailsThePairingOnBothSidesAndARetryWorks) {
    // The keyring's refusal text is embedded in the message the user sees, as kKeyringMissing
    // shows.
    keyring.setUnavailable("org.freedesktop.secrets was not provided by any .service files");
    start();
    plugIn({.firmware = 6});
    ASSERT_TRUE(waitFor([&] { return manager->needsPairing(); }));
    manager->pairOverUSB();
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::pairKey) == 1; }));
    advance(200 * kMs);
    ASSERT_TRUE(
        waitFor([&] { return manager->pairing().state != AccessoryPairing::State::waiting; }));
    EXPECT_EQ(manager->pairing(), AccessoryPairing::failed(kKeyringMissing));
    EXPECT_FALSE(manager->paired());
    // The stick already took the key, but this computer could not keep it, so an unpair order
    // follows over USB to undo the pairing on the stick too.
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::unpair) == 1; }))
        << "the stick is told to drop the key this computer lost";
    EXPECT_TRUE(centrals.empty()) << "no Bluetooth link for a key that isn't kept";

    // With the keyring back, a second pairOverUSB sends a second pairKey, so the count is 2, and
    // this time the key is stored.
    keyring.setUnavailable(std::nullopt);
    manager->pairOverUSB();
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::pairKey) == 2; }));
    advance(200 * kMs);
    ASSERT_TRUE(waitFor([&] { return manager->pairing().state == AccessoryPairing::State::done; }));
    EXPECT_TRUE(manager->paired());
    EXPECT_TRUE(AccessorySession::storedPairingKey(keyring));
}

TEST_F(AccessoryManagerTest, USBPairingEndsAfter90sWithoutAnAnswerOrOnUnplugging) {
    start();
    auto& plugged = plugIn({.firmware = 6});
    ASSERT_TRUE(waitFor([&] { return manager->needsPairing(); }));
    // The stick stops reading, so it never answers and only the timeout can end the pairing.
    plugged.stallReading(true);
    manager->pairOverUSB();
    // At 89 s the pairing is still waiting. The 1.1 s after that crosses the 90 s limit and yields
    // the timeout text.
    advance(89'000 * kMs, 500 * kMs);
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::waiting);
    advance(1'100 * kMs, 500 * kMs);
    EXPECT_EQ(manager->pairing(),
              AccessoryPairing::failed("The stick didn\u2019t confirm in time."));

    // A new attempt is allowed after a failure. Unplugging ends it at once with its own text
    // instead of waiting out the timeout.
    manager->pairOverUSB();
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::waiting);
    unplug();
    EXPECT_EQ(manager->pairing(), AccessoryPairing::failed("The stick was unplugged."));
}

TEST_F(AccessoryManagerTest, PairingOverUSBNeedsAnIdleSetupAndAStickThatAsks) {
    start();
    // Without an announce the firmware setup stays in checking, and pairOverUSB is ignored there:
    // pairing stays idle.
    plugIn({.firmware = 6, .announce = false});
    manager->pairOverUSB();
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::idle) << "still checking";
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::checking));
}

TEST_F(AccessoryManagerTest, ForgettingUnpairsOverUSBAndStopsBluetooth) {
    storeKey();
    start();
    auto& central = *centrals[0];
    plugInPaired();
    manager->forgetStick();
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::unpair) == 1; }));
    EXPECT_FALSE(manager->paired());
    EXPECT_FALSE(AccessorySession::storedPairingKey(keyring));
    // Forgetting stops the Bluetooth link without sending anything over it, so the central
    // recorded no commands.
    EXPECT_TRUE(bluetoothCommands(central).empty()) << "Bluetooth is stopped, not told";
}

TEST_F(AccessoryManagerTest, BluetoothLinkingIsRefusedWhilePluggedInOrPaired) {
    start();
    plugIn({.firmware = 6});
    // Linking over Bluetooth is refused while a stick is plugged in.
    manager->startBluetoothPairing();
    EXPECT_FALSE(manager->pairingViaBluetooth());
    unplug();
    manager->startBluetoothPairing();
    // After unplugging, the request is accepted. pump() lets queued work run before the linking
    // flag and its "Starting Bluetooth…" message are checked.
    pump();
    EXPECT_TRUE(manager->pairingViaBluetooth());
    EXPECT_EQ(manager->bluetoothPairingMessage(), "Starting Bluetooth\u2026");
    ASSERT_EQ(centrals.size(), 1u);
    // A stick plugged in ends linking.
    plugIn({.firmware = 6});
    EXPECT_FALSE(manager->pairingViaBluetooth());
}

// The stick's answer on the linking characteristic when it took key: 1, then the key's id.
Bytes linkingAccepted(const AccessorySession::Key& key) {
    // The key id is sent little-endian after the 1. For example, id 0x0A0B0C0D gives {1, 0x0D,
    // 0x0C, 0x0B, 0x0A}.
    const auto id = *AccessorySession::keyID(key);
    return Bytes{1, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
}

TEST_F(AccessoryManagerTest, BluetoothLinkingStoresTheKeyAndStartsTheLinkForIt) {
    start();
    manager->startBluetoothPairing();
    pump();
    ASSERT_EQ(centrals.size(), 1u);
    auto& central = *centrals[0];
    auto* d = central.delegate;
    const std::string stickId = "/org/bluez/hci0/dev_CC";
    // The delegate calls replay the central's events in the order a real link produces them:
    // powered on, advertisement seen, connected, services found, characteristics found, then a
    // confirmation number.
    d->stateChanged(platform::BluetoothState::poweredOn);
    d->discovered(stickId, Bytes{0xFF, 0xFF, 'V', 'V', 7, 1, 0x00, 0x00, 0x00, 0x01});
    pump();
    ASSERT_EQ(manager->nearbySticks().size(), 1u);
    manager->linkNearbyStick(stickId);
    pump();
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::waiting);
    d->connected(stickId);
    d->servicesDiscovered(stickId, {uuid(StickGatt::service)}, true);
    d->characteristicsDiscovered(stickId, uuid(StickGatt::service), {uuid(StickGatt::linking)},
                                 true);
    d->confirmationRequested(stickId, 42);
    pump();
    // The number 42 is shown zero-padded to six digits, so "000042".
    EXPECT_EQ(manager->bluetoothPairingCode(), "000042");
    manager->answerBluetoothCode(true);
    pump();
    // Accepting the code forwards the confirmation to the central and clears the displayed code.
    EXPECT_TRUE(central.called("confirm " + stickId));
    EXPECT_EQ(manager->bluetoothPairingCode(), "");
    // Once bonded, the manager writes the key it offers to the linking characteristic. That is the
    // central's only write, so the key is rebuilt from its bytes to compare later.
    d->bonded(stickId, true);
    ASSERT_EQ(central.writes.size(), 1u);
    AccessorySession::Key offered{};
    std::copy(central.writes[0].value.begin(), central.writes[0].value.end(), offered.begin());
    d->wrote(stickId, uuid(StickGatt::linking), true);
    // The stick's acceptance carries the id of the key it took. It has to match the offered key
    // for the pairing to end in done.
    d->valueUpdated(stickId, uuid(StickGatt::linking), linkingAccepted(offered));
    pump();
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::done);
    EXPECT_TRUE(manager->paired());
    EXPECT_FALSE(manager->pairingViaBluetooth());
    EXPECT_EQ(manager->firmware(), 7);
    EXPECT_TRUE(manager->seen());
    EXPECT_EQ(AccessorySession::storedPairingKey(keyring), offered);
    // The stored key gets its own Bluetooth link, a second central beside the one used for
    // linking.
    EXPECT_EQ(centrals.size(), 2u) << "a link for the new key";
    manager->startBluetoothPairing();
    // Once paired, a new linking request is refused.
    EXPECT_FALSE(manager->pairingViaBluetooth()) << "no linking while paired";
}

// Bluetooth linking on the fake central up to the stick's acceptance; returns the key it took.
AccessorySession::Key linkOverBluetooth(ManagerHarness& h, testing::FakeBluetoothCentral& central,
                                        const std::string& stickId) {
    // The same event sequence as the test above. writes.back() is read instead of writes[0] so the
    // helper also works on a central that already recorded writes.
    auto* d = central.delegate;
    d->stateChanged(platform::BluetoothState::poweredOn);
    d->discovered(stickId, Bytes{0xFF, 0xFF, 'V', 'V', 7, 1, 0x00, 0x00, 0x00, 0x01});
    h.pump();
    h.manager->linkNearbyStick(stickId);
    h.pump();
    d->connected(stickId);
    d->servicesDiscovered(stickId, {uuid(StickGatt::service)}, true);
    d->characteristicsDiscovered(stickId, uuid(StickGatt::service), {uuid(StickGatt::linking)},
                                 true);
    d->confirmationRequested(stickId, 42);
    h.pump();
    h.manager->answerBluetoothCode(true);
    h.pump();
    d->bonded(stickId, true);
    AccessorySession::Key offered{};
    std::copy(central.writes.back().value.begin(), central.writes.back().value.end(),
              offered.begin());
    d->wrote(stickId, uuid(StickGatt::linking), true);
    d->valueUpdated(stickId, uuid(StickGatt::linking), linkingAccepted(offered));
    h.pump();
    return offered;
}

TEST_F(AccessoryManagerTest, AKeyLinkedOverBluetoothThatCantBeStoredIsUndoneOnTheStick) {
    keyring.setUnavailable("org.freedesktop.secrets was not provided by any .service files");
    start();
    manager->startBluetoothPairing();
    pump();
    const std::string stickId = "/org/bluez/hci0/dev_CC";
    // The stick accepted a key the keyring then refused: the pairing fails with the keyring text,
    // and a second central is created to reach the stick under that lost key.
    const auto lost = linkOverBluetooth(*this, *centrals[0], stickId);
    EXPECT_EQ(manager->pairing(), AccessoryPairing::failed(kKeyringMissing));
    EXPECT_FALSE(manager->paired());
    ASSERT_EQ(centrals.size(), 2u) << "a link under the lost key, to undo the pairing";

    // The stick, out of link mode now, is found and opens a session under the key it took.
    auto& undo = *centrals[1];
    auto* d = undo.delegate;
    // The stick's side of a session under the lost key, with a fixed 16-byte value, so the test
    // can open what the manager writes to it.
    testing::StickSessionPeer stickSide{lost, Bytes(16, 0x5E)};
    bluetoothUp(undo, stickSide, stickId,
                Bytes{0xFF, 0xFF, 'V', 'V', 7, 0, 0x00, 0x00, 0x00, 0x01});
    // Keeps only writes to the commands characteristic that open under the stick's session; any
    // frame that doesn't open is skipped.
    const auto told = [&] {
        std::vector<Bytes> commands;
        for (const auto& w : undo.writes)
            if (w.characteristic == uuid(StickGatt::commands))
                if (auto opened = stickSide.openMacFrame(w.value)) commands.push_back(*opened);
        return commands;
    };
    const Bytes unpair{static_cast<std::uint8_t>(Command::unpair)};
    EXPECT_EQ(told(), std::vector<Bytes>{unpair});
    // This link exists only to deliver the unpair. It is never reported as a connection, so the
    // connection stays none.
    EXPECT_EQ(manager->connection(), AccessoryConnection::none)
        << "a key that isn't kept never links the stick";

    // A write the stick refuses leaves the order pending, and it is sent again. The central stays
    // in use, with its delegate still set.
    d->wrote(stickId, uuid(StickGatt::commands), false);
    pump();
    EXPECT_EQ(told(), (std::vector<Bytes>{unpair, unpair})) << "a refused order is sent again";
    EXPECT_NE(undo.delegate, nullptr);

    platform::LogCapture log;
    // An accepted write completes the undo: the connection is cancelled, the delegate is cleared
    // and the success is logged.
    d->wrote(stickId, uuid(StickGatt::commands), true);
    pump();
    EXPECT_TRUE(undo.called("cancel " + stickId));
    EXPECT_EQ(undo.delegate, nullptr) << "its work done, the link is released";
    EXPECT_TRUE(log.contains("the stick took the order to forget the key"));

    // With a keyring running, linking again pairs.
    keyring.setUnavailable(std::nullopt);
    manager->startBluetoothPairing();
    pump();
    ASSERT_EQ(centrals.size(), 3u);
    // With the keyring running again, the third central links and the key it stores is the one
    // offered this time.
    const auto kept = linkOverBluetooth(*this, *centrals[2], stickId);
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::done);
    EXPECT_TRUE(manager->paired());
    EXPECT_EQ(AccessorySession::storedPairingKey(keyring), kept);
}

// The keyring refuses the key a stick took over Bluetooth. The order to forget it is kept until
// the stick takes it: a new linking holds it back (both would share the stick's connection), the
// stick seen again afterwards gets it, and a stick not found in time leaves the user told how to
// reset it.
class OrphanKeyTest : public AccessoryManagerTest {
  protected:
    const std::string stickId = "/org/bluez/hci0/dev_CC";
    const Bytes unpair{static_cast<std::uint8_t>(Command::unpair)};
    AccessorySession::Key lost{};

    void SetUp() override {
        // Every test starts in the same state: the keyring refuses the key, linking has finished
        // against the stick, and a second central is searching under the lost key.
        keyring.setUnavailable("no keyring");
        start();
        manager->startBluetoothPairing();
        pump();
        lost = linkOverBluetooth(*this, *centrals[0], stickId);
        ASSERT_EQ(centrals.size(), 2u) << "a link under the lost key";
    }
    // The stick that took the lost key comes into reach of the central's link.
    testing::StickSessionPeer seen(testing::FakeBluetoothCentral& central) {
        // The stick is out of link mode and reachable through the given central, and its session
        // uses the lost key.
        testing::StickSessionPeer stickSide{lost, Bytes(16, 0x5E)};
        bluetoothUp(central, stickSide, stickId,
                    Bytes{0xFF, 0xFF, 'V', 'V', 7, 0, 0x00, 0x00, 0x00, 0x01});
        return stickSide;
    }
    std::vector<Bytes> told(testing::FakeBluetoothCentral& central,
                            testing::StickSessionPeer& stickSide) {
        std::vector<Bytes> commands;
        for (const auto& w : central.writes)
            if (w.characteristic == uuid(StickGatt::commands))
                if (auto opened = stickSide.openMacFrame(w.value)) commands.push_back(*opened);
        return commands;
    }
};

TEST_F(OrphanKeyTest, ANewLinkingHoldsTheUnpairBackAndTheStickSeenAgainGetsIt) {
    auto& first = *centrals[1];
    // A new linking makes the undo search give way: its central is told stopScan and loses its
    // delegate, and a third central does the linking.
    manager->startBluetoothPairing();
    pump();
    EXPECT_TRUE(first.called("stopScan"));
    EXPECT_EQ(first.delegate, nullptr) << "given way to the linking";
    ASSERT_EQ(centrals.size(), 3u);

    // Cancelling the linking resumes the search on a fourth, new central, and the pending unpair
    // goes out as soon as the stick is seen.
    manager->cancelPairing();
    pump();
    ASSERT_EQ(centrals.size(), 4u) << "looked for again once the linking ended";
    auto& again = *centrals[3];
    auto stickSide = seen(again);
    EXPECT_EQ(told(again, stickSide), std::vector<Bytes>{unpair});

    platform::LogCapture log;
    again.delegate->wrote(stickId, uuid(StickGatt::commands), true);
    pump();
    EXPECT_TRUE(log.contains("the stick took the order to forget the key"));
    EXPECT_EQ(again.delegate, nullptr) << "its work done, the link is released";

    // After the stick took the order, a linking that is cancelled and a full unpair deadline of
    // waiting add only the linking's own central. The fifth central is that linking, and the
    // pairing returns to its default, with no message.
    manager->startBluetoothPairing();
    pump();
    manager->cancelPairing();
    advance(AccessoryManager::kBluetoothUnpairNanos, 1000 * kMs);
    EXPECT_EQ(centrals.size(), 5u) << "only the linking: nothing is left to undo";
    EXPECT_EQ(manager->pairing(), AccessoryPairing{}) << "and nothing to tell";
}

TEST_F(OrphanKeyTest, AStickNotFoundInTimeLeavesTheUserToldHowToResetItWhileTheSearchGoesOn) {
    auto& undo = *centrals[1];
    const int before = attention;
    // Just before the deadline, the pairing has failed with the keyring text only. 200 ms later,
    // past the deadline, it switches to the reset advice, raises attention once, and logs that the
    // search goes on.
    advance(AccessoryManager::kBluetoothUnpairNanos - 100 * kMs, 1000 * kMs);
    EXPECT_EQ(manager->pairing().state, AccessoryPairing::State::failed);
    EXPECT_NE(manager->pairing(), AccessoryPairing::failed(AccessoryManager::kOrphanKeyHelp));
    platform::LogCapture log;
    advance(200 * kMs);
    EXPECT_EQ(manager->pairing(),
              AccessoryPairing::failed("Your stick still holds the pairing key this computer "
                                       "couldn\u2019t store, so it won\u2019t appear for linking. "
                                       "Veilvox tells it to forget the key once it finds the stick "
                                       "nearby and awake. To reset it now, connect the stick to "
                                       "this computer with its USB cable and pair it there."));
    EXPECT_EQ(attention, before + 1) << "the stick window comes up with it";
    EXPECT_TRUE(log.contains("still looking for it"));
    ASSERT_NE(undo.delegate, nullptr) << "still looking";

    // The search survives the advice. A stick found later still gets the unpair, and its
    // acceptance clears the pairing state back to default.
    auto stickSide = seen(undo);
    EXPECT_EQ(told(undo, stickSide), std::vector<Bytes>{unpair});
    undo.delegate->wrote(stickId, uuid(StickGatt::commands), true);
    pump();
    EXPECT_EQ(manager->pairing(), AccessoryPairing{}) << "the advice no longer holds";
}

TEST_F(OrphanKeyTest, TheStickOnTheCableIsToldAtOnce) {
    auto& undo = *centrals[1];
    // A plugged-in stick whose stored key id matches the lost key is told to unpair over USB at
    // once. The Bluetooth search then ends, and pairing over the cable is offered.
    auto& plugged =
        plugIn({.firmware = 6, .paired = true, .storedKeyID = *AccessorySession::keyID(lost)});
    ASSERT_TRUE(waitFor([&] { return plugged.count(Frame::unpair) == 1; }))
        << "the stick announcing the lost key was told to forget it";
    pump();
    EXPECT_EQ(undo.delegate, nullptr) << "nothing left to look for";
    EXPECT_TRUE(manager->needsPairing()) << "pairing over the cable is offered";
    // The deadline passing after the cable undo no longer produces the reset advice.
    advance(AccessoryManager::kBluetoothUnpairNanos, 1000 * kMs);
    EXPECT_NE(manager->pairing(), AccessoryPairing::failed(AccessoryManager::kOrphanKeyHelp));
}

// The cable ends a linking, and with it the reason the search gave way; pairing on the cable
// uses no Bluetooth, so it goes on through that pairing.
TEST_F(OrphanKeyTest, AStickPluggedInDuringALinkingLetsTheSearchGoOnThroughAPairingOverUSB) {
    manager->startBluetoothPairing();
    pump();
    ASSERT_EQ(centrals.size(), 3u);
    EXPECT_EQ(centrals[1]->delegate, nullptr) << "given way to the linking";

    // Plugging in a stick ends the linking. The search, which gave way only to the linking,
    // resumes on a fourth central.
    plugIn({.firmware = 6}); // another stick, without the lost key
    ASSERT_TRUE(waitFor([&] { return manager->needsPairing(); }));
    EXPECT_FALSE(manager->pairingViaBluetooth());
    EXPECT_EQ(centrals[2]->delegate, nullptr) << "the linking ended";
    ASSERT_EQ(centrals.size(), 4u) << "looked for again once the linking ended";
    auto& again = *centrals[3];

    // Pairing over USB uses no Bluetooth, so the search keeps its delegate and still delivers the
    // unpair when the stick is seen.
    manager->pairOverUSB();
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::pairKey) == 1; }));
    pump();
    ASSERT_NE(again.delegate, nullptr) << "still looking";
    auto stickSide = seen(again);
    EXPECT_EQ(told(again, stickSide), std::vector<Bytes>{unpair});
}

TEST_F(OrphanKeyTest, StoppingEndsTheSearch) {
    auto& undo = *centrals[1];
    // Stopping the manager stops the scan and clears the delegate of the central still searching.
    manager->stop();
    pump();
    EXPECT_TRUE(undo.called("stopScan"));
    EXPECT_EQ(undo.delegate, nullptr);
}

TEST_F(AccessoryManagerTest, OutdatedFirmwareIsOfferedOncePerAttach) {
    // A bundled image of version 4 against a stick running 3 is offered as an update, so
    // firmwareOperation() is update.
    imageVersion = 4;
    start();
    auto& plugged = plugIn({.firmware = 3});
    ASSERT_TRUE(waitFor([&] { return manager->firmware() == 3; }));
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::updateAvailable));
    EXPECT_EQ(manager->firmwareOperation(), StickFlasher::Mode::update);
    EXPECT_EQ(manager->bundledFirmwareVersion(), 4);
    EXPECT_EQ(attention, 1) << "the update prompt and the need to pair ask once together";
    // A second announce from the same attached stick keeps updateAvailable and raises no second
    // attention request.
    plugged.start(); // a second announce
    advance(100 * kMs);
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::updateAvailable));
    EXPECT_EQ(attention, 1);
}

TEST_F(AccessoryManagerTest, NoAnnounceIn6sOffersInstallation) {
    start();
    plugIn({.announce = false});
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::checking));
    // 5.9 s after plugging in without an announce, the manager is still checking. After 200 ms
    // more, 6.1 s in total, installation becomes available and attention is raised once.
    advance(5900 * kMs, 100 * kMs);
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::checking));
    advance(200 * kMs);
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::available));
    EXPECT_EQ(attention, 1);
    EXPECT_TRUE(manager->canInstallFirmware());
}

TEST_F(AccessoryManagerTest, UpdateWritesThePendingEntryAndWaitsForTheRestart) {
    imageVersion = 7;
    start();
    plugInPaired(4);
    ASSERT_TRUE(manager->firmwareSetup().is(Setup::updateAvailable));
    const auto path = stick->path();
    // Installing changes state at once: installing, no connection, and the pending entry (path, 7)
    // is written before any flashing runs.
    manager->installFirmware();
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::installing));
    EXPECT_EQ(manager->connection(), AccessoryConnection::none);
    EXPECT_EQ(manager->pendingFirmwareUpdates(), (AccessoryManager::PendingUpdates{{path, 7}}));
    pump();
    // A stick running firmware 4 is never sent the update screen; the install goes ahead without
    // it.
    EXPECT_EQ(stick->count(Frame::updateScreen), 0u) << "firmware 4 has no update screen";
    // The writer is replaced by a stub that only reports half progress, so the flash "succeeds"
    // without touching a device.
    write = [](const StickFlasher::Image&, const std::string&, StickFlasher::Mode,
               const StickFlasher::Progress& progress) { progress(0.5); };
    // The stick restarts and does not come back on USB within 20 s.
    stick.reset();
    finder.path.reset();
    // Runs the work queued for the flasher. Exactly one write to the old path in update mode is
    // expected.
    manualFlash.runPending();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].path, path);
    EXPECT_EQ(writes[0].mode, StickFlasher::Mode::update);
    pump();
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::restarting));
    // Nothing comes back within 20.1 s, so restarting turns into the reconnect failure.
    advance(20'100 * kMs, 100 * kMs);
    EXPECT_EQ(
        manager->firmwareSetup(),
        AccessoryFirmwareSetup::failed("Reconnect the stick\u2019s USB cable to finish setup."));
    EXPECT_FALSE(manager->pluggedIn());
    // Checks that restarting is recorded right after installing, with no other state between them.
    EXPECT_EQ(std::find(setups.begin(), setups.end(), "installing") - setups.begin() + 1,
              std::find(setups.begin(), setups.end(), "restarting") - setups.begin());
}

TEST_F(AccessoryManagerTest, FirmwareAbove4MustPrepareAndARefusalFailsTheInstall) {
    imageVersion = 7;
    storeKey();
    start();
    // A stick running 5 that never answers the update screen.
    auto& plugged = plugIn({.firmware = 5,
                            .paired = true,
                            .storedKeyID = *AccessorySession::keyID(key),
                            .answerUpdateScreen = false});
    ASSERT_TRUE(waitFor([&] { return manager->firmwareSetup().is(Setup::updateAvailable); }));
    manager->installFirmware();
    ASSERT_TRUE(waitFor([&] { return plugged.count(Frame::updateScreen) == 1; }));
    // No answer within 2.1 s fails the install before any write. The port is found again at once,
    // so another attempt can start; attention counts the offer and the failure.
    advance(2100 * kMs);
    manualFlash.runPending();
    pump();
    EXPECT_EQ(manager->firmwareSetup(),
              AccessoryFirmwareSetup::failed("The stick couldn\u2019t prepare for the update. End "
                                             "any call, reconnect USB, and try again."));
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(manager->pluggedIn()) << "the scan finds the stick again at once";
    EXPECT_TRUE(manager->canInstallFirmware()) << "and a new attempt can start";
    EXPECT_EQ(attention, 2) << "the offer, then the failure";
}

TEST_F(AccessoryManagerTest, AnImageOlderThanAPendingUpdateIsRefused) {
    imageVersion = 6;
    start();
    auto& plugged = plugIn({.firmware = 6, .announce = false});
    // A pending entry of version 7 for this port, while the bundled image is only 6. Installing is
    // refused with the text that points to the newer copy.
    prefs.set(AccessoryManager::kPendingUpdatesKey,
              platform::SettingArray{platform::SettingArray{plugged.path(), 7}});
    advance(6100 * kMs, 100 * kMs);
    ASSERT_TRUE(manager->firmwareSetup().is(Setup::available));
    manager->installFirmware();
    EXPECT_EQ(manager->firmwareSetup(),
              AccessoryFirmwareSetup::failed("Use the newer copy of Veilvox to finish this "
                                             "firmware update."));
    // A malformed dictionary is no pending update.
    prefs.set(AccessoryManager::kPendingUpdatesKey, platform::SettingArray{plugged.path()});
    EXPECT_TRUE(manager->pendingFirmwareUpdates().empty());
}

TEST_F(AccessoryManagerTest, AnUpdateToTheVersionTheStickRunsSaysSo) {
    imageVersion = 6;
    start();
    stick = std::make_unique<testing::SimulatedStick>(
        loop.reactor, testing::SimulatedStick::Options{.firmware = 6});
    // A pending entry for version 6 is set before the stick is found. Until the stick announces,
    // firmwareOperation() is update because of that entry.
    prefs.set(AccessoryManager::kPendingUpdatesKey,
              platform::SettingArray{platform::SettingArray{stick->path(), 6}});
    finder.path = stick->path();
    advanceUntil([&] { return manager->pluggedIn(); });
    EXPECT_EQ(manager->firmwareOperation(), StickFlasher::Mode::update)
        << "a pending update counts before the stick announces";
    stick->start();
    ASSERT_TRUE(waitFor([&] { return manager->firmware() == 6; }));
    // The announce of version 6 matches the pending entry, so the entry is removed and the setup
    // returns to idle.
    EXPECT_TRUE(manager->pendingFirmwareUpdates().empty()) << "the announce confirmed it";
    EXPECT_TRUE(manager->firmwareSetup().is(Setup::idle));
    manager->setFirmwareSetup(AccessoryFirmwareSetup::failed("An earlier attempt failed."));
    // Installing the same version the stick runs fails with its own text, without a write or a new
    // pending entry.
    manager->installFirmware();
    EXPECT_EQ(manager->firmwareSetup(),
              AccessoryFirmwareSetup::failed("The stick already runs this firmware version."));
    EXPECT_TRUE(manager->pendingFirmwareUpdates().empty());
    EXPECT_TRUE(writes.empty());
}

TEST_F(AccessoryManagerTest, ImageThatFailsToLoadFailsTheInstallWithItsText) {
    // The image's load error becomes the failure text as it is; bundledFirmwareVersion() is empty.
    imageError = "The bundled firmware is damaged. Reinstall Veilvox and try again.";
    start();
    plugIn({.announce = false});
    EXPECT_FALSE(manager->bundledFirmwareVersion());
    advance(6100 * kMs, 100 * kMs);
    manager->installFirmware();
    EXPECT_EQ(manager->firmwareSetup(), AccessoryFirmwareSetup::failed(*imageError));
}

TEST_F(AccessoryManagerTest, WithoutAnImageNothingIsOfferedToInstallAndTheStateSaysWhy) {
    // Without an image, the setup still reaches available, but install is not offered.
    // installFirmware does nothing and leaves the state as it was, instead of a failure telling
    // the user to reinstall.
    imageMissing = true;
    start();
    plugIn({.announce = false});
    advance(6100 * kMs, 100 * kMs);
    ASSERT_TRUE(manager->firmwareSetup().is(AccessoryFirmwareSetup::State::available));
    EXPECT_EQ(manager->missingFirmwareText(), "No image in this build.");
    EXPECT_FALSE(manager->canInstallFirmware());
    manager->installFirmware();
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(manager->firmwareSetup().is(AccessoryFirmwareSetup::State::available))
        << "no failure that sends the user to reinstall";
    EXPECT_EQ(StickViewState::of(*manager, LockModel::Phase::off).missingFirmwareText,
              "No image in this build.");
}

// Root opens any device node, but sysfs refuses a write open of a read-only attribute even to
// root: the path stands for a stick port the user isn't allowed to open.
TEST_F(AccessoryManagerTest, ARefusedPortIsInTheStateUntilTheStickOpens) {
    // The finder reports a path whose open is refused with EACCES. portRefusal records the path
    // and errno, and the view offers stickRuleInstallCommand() as the advice.
    const std::string refused = "/sys/class/tty/tty0/dev";
    start();
    finder.path = refused;
    advance(2100 * kMs, 100 * kMs);
    ASSERT_EQ(manager->portRefusal(), (PortRefusal{refused, EACCES}));
    EXPECT_EQ(attention, 1) << "the stick window comes up to say what to do";
    EXPECT_FALSE(manager->pluggedIn());
    const auto state = StickViewState::of(*manager, LockModel::Phase::off);
    ASSERT_TRUE(state.portAdvice());
    EXPECT_EQ(state.portAdvice()->command, stickRuleInstallCommand());
    // The finder is still retried, at least three calls by now, but the refusal raises attention
    // only once.
    advance(6100 * kMs, 100 * kMs);
    EXPECT_GE(finder.calls, 3) << "still retried";
    EXPECT_EQ(attention, 1) << "said once, not at every retry";

    // A stick that opens clears the refusal.
    plugIn();
    EXPECT_TRUE(manager->pluggedIn());
    EXPECT_EQ(manager->portRefusal(), std::nullopt);
    unplug();
    const int before = attention;
    // After unplugging, a new refusal counts as news again and raises attention once more.
    finder.path = refused;
    advance(2100 * kMs, 100 * kMs);
    EXPECT_TRUE(manager->portRefusal());
    EXPECT_EQ(attention, before + 1) << "a refusal after the port opened is news again";
}

TEST_F(AccessoryManagerTest, StatusesAreIgnoredWhileInstalling) {
    imageVersion = 7;
    start();
    plugInPaired(4);
    // Installing hands the port to the flasher: no connection, the default status, and no finder
    // calls over 4.1 s.
    manager->installFirmware();
    pump();
    EXPECT_EQ(manager->connection(), AccessoryConnection::none);
    EXPECT_EQ(manager->status(), AccessoryStatus{});
    const int scans = finder.calls;
    advance(4100 * kMs, 100 * kMs);
    EXPECT_EQ(finder.calls, scans) << "no scanning while the installer owns the port";
}

TEST_F(AccessoryManagerTest, CallAudioRunsOnlyDuringACallAndFollowsTheRate) {
    start();
    auto& plugged = plugInPaired();
    // Counts the audio streams that take input; each live call bridge has one.
    auto liveInputs = [&] {
        int n = 0;
        for (auto* s : audio.streams())
            if (s->request().direction == platform::Direction::input) ++n;
        return n;
    };
    EXPECT_EQ(liveInputs(), 0);
    // A nonzero sco starts the call bridge. A later change from 1 to 2 replaces it, yet the count
    // stays 1 because the old bridge stops first.
    plugged.status.sco = 1;
    plugged.status.speakerVolume = 0;
    plugged.sendStatus();
    ASSERT_TRUE(waitFor([&] { return manager->status().sco == 1; }));
    pump();
    ASSERT_EQ(liveInputs(), 1);
    EXPECT_TRUE(manager->inCall());
    plugged.status.sco = 2;
    plugged.sendStatus();
    ASSERT_TRUE(waitFor([&] { return manager->status().sco == 2; }));
    pump();
    EXPECT_EQ(liveInputs(), 1) << "the old bridge is stopped before the new one starts";
    plugged.clearReceived();
    // 1600 samples of 0.5 are pushed into each input stream. Over 60 ms at least two audio frames
    // reach the stick, each 642 bytes long.
    for (auto* s : audio.streams())
        if (s->request().direction == platform::Direction::input)
            s->pushInput(std::vector<float>(16 * 100, 0.5f));
    advance(60 * kMs, 20 * kMs);
    ASSERT_TRUE(waitFor([&] { return plugged.count(Frame::audio) >= 2; }));
    for (const auto& r : plugged.received()) {
        if (r.code == Frame::audio) {
            EXPECT_EQ(r.payload.size(), 642u);
        }
    }
    advance(300 * kMs);
    // After 300 ms the reported level is above 0.4 for that 0.5 input.
    EXPECT_GT(manager->level(), 0.4f);
    // Setting the same output name keeps the bridge; ending the call stops it.
    manager->setOutputName(std::nullopt);
    pump();
    EXPECT_EQ(liveInputs(), 1);
    plugged.status.sco = 0;
    plugged.sendStatus();
    ASSERT_TRUE(waitFor([&] { return manager->status().sco == 0; }));
    pump();
    EXPECT_EQ(liveInputs(), 0);
    EXPECT_EQ(manager->level(), 0.0f);
}

} // namespace
} // namespace vvx::accessory::test
