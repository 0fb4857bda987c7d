// The Bluetooth LE link's logic against a fake central, with the stick's side of the handshake.

#include "app/accessory/AccessoryBLE.h"
#include "app/accessory/StickGatt.h"
#include "tests/support/FakeBluetoothCentral.h"
#include "tests/support/StickSessionPeer.h"

#include <gtest/gtest.h>

namespace {

using namespace vvx::accessory;
using vvx::platform::BluetoothState;
using vvx::testing::FakeBluetoothCentral;
using vvx::testing::StickSessionPeer;
using Bytes = std::vector<std::uint8_t>;

// Two distinct peripherals, so the tests can tell the chosen stick from any other.
const std::string kStick = "/org/bluez/hci0/dev_AA";
const std::string kOther = "/org/bluez/hci0/dev_BB";

// Every byte of the key is fill. The Mac side always uses 0x42, so any other fill gives the stick
// a mismatched key.
AccessorySession::Key keyOf(std::uint8_t fill) {
    AccessorySession::Key key{};
    key.fill(fill);
    return key;
}

// A 20-byte status frame with the phone field at index 1 (2 reads back as Phone::connected) and
// the press count at index 16.
Bytes statusMessage(std::uint8_t presses) {
    Bytes status(20, 0);
    status[0] = 2;
    status[1] = 2; // phone connected
    status[16] = presses;
    return status;
}

// All five stick characteristics. Discovery must report every one of them before the handshake
// nonce is read.
std::vector<std::string> allCharacteristics() {
    return {uuid(StickGatt::uplinkAudio), uuid(StickGatt::downlinkAudio), uuid(StickGatt::status),
            uuid(StickGatt::commands), uuid(StickGatt::handshake)};
}

// The peer plays the stick with stickKey and a 16-byte nonce of 0x9C. The link always holds
// keyOf(0x42), so a different stickKey makes the proof impossible.
struct Harness {
    explicit Harness(const AccessorySession::Key& stickKey = keyOf(0x42))
        : peer(stickKey, Bytes(16, 0x9C)), link(keyOf(0x42), central) {
        link.onReady = [this](bool r) { readyEvents.push_back(r); };
        link.onStatus = [this](const AccessoryStatus& s) { statuses.push_back(s); };
        link.onAudio = [this](std::span<const std::uint8_t> a) {
            audio.emplace_back(a.begin(), a.end());
        };
    }

    // Bluetooth on, the stick found, connected and discovered, its nonce read.
    void upToNonce(const std::string& peripheral = kStick) {
        // The fake's state is set to match, so the link's queries of the central agree with the
        // event it receives.
        central.currentState = BluetoothState::poweredOn;
        link.stateChanged(BluetoothState::poweredOn);
        // std::nullopt means no advertisement data, which the link accepts for a plain
        // reconnection.
        link.discovered(peripheral, std::nullopt);
        link.connected(peripheral);
        link.servicesDiscovered(peripheral, {uuid(StickGatt::service)}, true);
        link.characteristicsDiscovered(peripheral, uuid(StickGatt::service), allCharacteristics(),
                                       true);
        // Reading the stick's nonce is what makes the link write its response to the handshake
        // characteristic.
        link.valueUpdated(peripheral, uuid(StickGatt::handshake), peer.nonce());
    }
    // The stick checks the Mac's response and notifies its proof.
    bool handshake(const std::string& peripheral = kStick) {
        upToNonce(peripheral);
        // No response was written, so there is nothing for the stick to check.
        if (central.writes.empty()) return false;
        // The peer returns no proof when the response doesn't match its key.
        const auto proof = peer.answer(central.writes.back().value);
        if (!proof) return false;
        link.valueUpdated(peripheral, uuid(StickGatt::handshake), *proof);
        // ready() turns true only once the proof checks out against the link's key.
        return link.ready();
    }

    FakeBluetoothCentral central;
    StickSessionPeer peer;
    AccessoryBLE link;
    std::vector<bool> readyEvents;
    std::vector<AccessoryStatus> statuses;
    std::vector<Bytes> audio;
};

// After the handshake, inbound values are opened and outbound frames are sealed. A sealed audio
// packet that arrives twice is delivered once.
TEST(AccessoryBLE, HandshakeThenSealedStatusAudioAndCommands) {
    Harness h;
    ASSERT_TRUE(h.handshake());
    EXPECT_EQ(h.readyEvents, std::vector<bool>{true});
    // Subscriptions to status and downlink audio are made only after the handshake, so no sealed
    // value can arrive before keys exist.
    EXPECT_TRUE(h.central.called("notify " + uuid(StickGatt::status)));
    EXPECT_TRUE(h.central.called("notify " + uuid(StickGatt::downlinkAudio)));
    // The nonce arriving again (read and notified) after the proof changes nothing.
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), h.peer.nonce());
    EXPECT_TRUE(h.link.ready());

    // The first argument to seal is a counter, and it increases with each sealed message.
    h.link.valueUpdated(kStick, uuid(StickGatt::status), h.peer.seal(1, statusMessage(3)));
    ASSERT_EQ(h.statuses.size(), 1u);
    EXPECT_EQ(h.statuses[0].phone, AccessoryStatus::Phone::connected);
    const Bytes packet(40, 0x11);
    const auto sealedAudio = h.peer.seal(2, packet);
    h.link.valueUpdated(kStick, uuid(StickGatt::downlinkAudio), sealedAudio);
    // The same counter value again is treated as a replay and dropped.
    h.link.valueUpdated(kStick, uuid(StickGatt::downlinkAudio), sealedAudio); // replayed
    EXPECT_EQ(h.audio, std::vector<Bytes>{packet});

    const Bytes payload{0x02};
    h.link.send(AccessoryWire::Command::macState, payload);
    const auto& command = h.central.writes.back();
    EXPECT_EQ(command.characteristic, uuid(StickGatt::commands));
    EXPECT_TRUE(command.withResponse);
    // The opened frame holds 0x40 followed by the payload byte, as expected for macState.
    EXPECT_EQ(h.peer.openMacFrame(command.value), (Bytes{0x40, 0x02}));

    // Only the stick's answer to a command's write is passed on.
    std::vector<bool> answers;
    h.link.onCommandWritten = [&](bool ok) { answers.push_back(ok); };
    // The link passes on only the command characteristic of its own stick. A handshake
    // acknowledgement and another peripheral's write are both ignored.
    h.link.wrote(kStick, uuid(StickGatt::handshake), true);
    h.link.wrote(kOther, uuid(StickGatt::commands), true);
    h.link.wrote(kStick, uuid(StickGatt::commands), false);
    h.link.wrote(kStick, uuid(StickGatt::commands), true);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

// A nonce that arrives again before the proof must not be taken for a wrong proof. It must not
// cancel the connection or make the link write a second response.
TEST(AccessoryBLE, RepeatedNonceWhileWaitingForTheProofIsNotAFailedProof) {
    Harness h;
    h.upToNonce();
    const auto writes = h.central.writes.size();
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), h.peer.nonce());
    EXPECT_FALSE(h.central.called("cancel " + kStick));
    EXPECT_EQ(h.central.writes.size(), writes);
    const auto proof = h.peer.answer(h.central.writes.back().value);
    ASSERT_TRUE(proof);
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), *proof);
    EXPECT_TRUE(h.link.ready());
}

// A stick that can't prove the shared key is disconnected and remembered. Later the link scans and
// picks some other stick instead of reconnecting to it.
TEST(AccessoryBLE, StickWithAnotherKeyIsDroppedAndPassedOver) {
    Harness h(keyOf(0x77));
    h.upToNonce();
    // Its proof can't be made: the stick refuses the response; it sends something else instead.
    EXPECT_FALSE(h.peer.answer(h.central.writes.back().value));
    // Sixteen bytes that are not a valid proof stand in for what a stick with the wrong key sends.
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), Bytes(16, 0x01));
    EXPECT_TRUE(h.central.called("cancel " + kStick));
    EXPECT_FALSE(h.link.ready());

    h.central.calls.clear();
    h.link.disconnected(kStick);
    EXPECT_FALSE(h.central.called("connect " + kStick)) << "a foreign stick is not retried";
    EXPECT_TRUE(h.central.called("scan " + uuid(StickGatt::service)));
    // Rediscovering the rejected stick doesn't lead to a connection.
    h.link.discovered(kStick, std::nullopt);
    EXPECT_FALSE(h.central.called("connect " + kStick));
    h.link.discovered(kOther, std::nullopt);
    EXPECT_TRUE(h.central.called("connect " + kOther));
}

// A disconnect reports ready false and reconnects to the same stick. Values from the old session
// are dropped until a new handshake with a new Mac nonce completes.
TEST(AccessoryBLE, DisconnectionReconnectsWithAFreshSession) {
    Harness h;
    ASSERT_TRUE(h.handshake());
    const auto firstResponse = h.central.writes.back().value;
    h.central.calls.clear();
    h.link.disconnected(kStick);
    EXPECT_EQ(h.readyEvents, (std::vector<bool>{true, false}));
    EXPECT_TRUE(h.central.called("connect " + kStick));
    // Status left over from the old session is dropped while there is none.
    h.link.valueUpdated(kStick, uuid(StickGatt::status), h.peer.seal(5, statusMessage(1)));
    EXPECT_TRUE(h.statuses.empty());

    h.link.connected(kStick);
    h.link.servicesDiscovered(kStick, {uuid(StickGatt::service)}, true);
    h.link.characteristicsDiscovered(kStick, uuid(StickGatt::service), allCharacteristics(), true);
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), h.peer.nonce());
    // A fresh session uses a new Mac nonce, so the response differs even though the stick's nonce
    // is the same.
    EXPECT_NE(h.central.writes.back().value, firstResponse) << "new Mac nonce";
}

// Values arriving before the characteristics are discovered are dropped. A handshake value that
// isn't 16 bytes long is not taken as a nonce.
TEST(AccessoryBLE, HandshakeValuesOfOtherLengthsAndValuesWithoutSessionAreIgnored) {
    Harness h;
    h.central.currentState = BluetoothState::poweredOn;
    h.link.stateChanged(BluetoothState::poweredOn);
    h.link.discovered(kStick, std::nullopt);
    h.link.connected(kStick);
    h.link.valueUpdated(kStick, uuid(StickGatt::status), Bytes(28, 0));
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), Bytes(15, 0x9C));
    EXPECT_TRUE(h.central.writes.empty());
    EXPECT_TRUE(h.statuses.empty());
}

// A stick advertising link mode (byte 5 = 1) is skipped, since it belongs to the pairing flow. A
// normal stick stops the scan and is connected.
TEST(AccessoryBLE, ScanningPassesOverSticksInLinkModeAndUsesAConnectedOne) {
    Harness h;
    h.central.currentState = BluetoothState::poweredOn;
    h.link.stateChanged(BluetoothState::poweredOff);
    // While the adapter reports off, the link issues no calls at all.
    EXPECT_TRUE(h.central.calls.empty()) << "off: the link waits";
    h.link.stateChanged(BluetoothState::poweredOn);
    const Bytes linking{0xFF, 0xFF, 'V', 'V', 5, 1, 1, 2, 3, 4};
    h.link.discovered(kOther, linking);
    EXPECT_FALSE(h.central.called("connect " + kOther));
    Bytes paired = linking;
    paired[5] = 0;
    h.link.discovered(kStick, paired);
    EXPECT_TRUE(h.central.called("stopScan"));
    EXPECT_TRUE(h.central.called("connect " + kStick));

    // A stick the system already has connected is connected at once, and that connect is the only
    // call: there is no scan.
    Harness connected;
    connected.central.currentState = BluetoothState::poweredOn;
    connected.central.systemConnected = {kStick};
    connected.link.stateChanged(BluetoothState::poweredOn);
    EXPECT_EQ(connected.central.calls, std::vector<std::string>{"connect " + kStick});
}

// While the radio can't take writes, uplink audio queues and keeps only the newest eight. Of
// packets 0 to 11, packets 0 to 3 are dropped, so write i carries i + 4.
TEST(AccessoryBLE, UplinkAudioKeepsTheNewestEightUntilTheRadioTakesThem) {
    Harness h;
    ASSERT_TRUE(h.handshake());
    h.central.canSend = false;
    h.central.writes.clear();
    for (std::uint8_t i = 0; i < 12; ++i)
        h.link.sendAudio(Bytes{i});
    EXPECT_TRUE(h.central.writes.empty());
    h.central.canSend = true;
    h.link.readyToSend(kStick);
    ASSERT_EQ(h.central.writes.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // Audio is written without response, unlike commands.
        EXPECT_FALSE(h.central.writes[i].withResponse);
        EXPECT_EQ(h.peer.openMacFrame(h.central.writes[i].value),
                  Bytes{static_cast<std::uint8_t>(i + 4)});
    }
}

// send() and sendAudio() write nothing before the handshake completes. stop() cancels the
// connection and blocks reconnection until resume() starts scanning again.
TEST(AccessoryBLE, NothingLeavesBeforeReadyAndStopEndsForGood) {
    Harness h;
    h.upToNonce();
    const auto writes = h.central.writes.size();
    h.link.send(AccessoryWire::Command::macState, Bytes{1});
    h.link.sendAudio(Bytes{1, 2});
    EXPECT_EQ(h.central.writes.size(), writes);

    const auto proof = h.peer.answer(h.central.writes.back().value);
    h.link.valueUpdated(kStick, uuid(StickGatt::handshake), *proof);
    h.link.stop();
    EXPECT_TRUE(h.central.called("cancel " + kStick));
    h.central.calls.clear();
    h.link.disconnected(kStick);
    EXPECT_TRUE(h.central.calls.empty()) << "no reconnection after stop";
    // stop() reports ready false once, even though the disconnect that follows also ends the
    // session.
    EXPECT_EQ(h.readyEvents, (std::vector<bool>{true, false}));

    h.link.resume();
    EXPECT_TRUE(h.central.called("scan " + uuid(StickGatt::service)));
}

} // namespace
