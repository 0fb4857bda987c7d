// The Bluetooth LE link through the BlueZ central, against a mock BlueZ on a private bus whose
// stick runs its side of the sealed session with its own crypto.

#include "app/accessory/AccessoryBLE.h"
#include "app/accessory/StickAdvertisement.h"
#include "platform/ManualExecutor.h"
#include "platform/bluetooth/BlueZCentral.h"
#include "tests/support/MockBlueZ.h"
#include "tests/support/SimulatedStick.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using namespace vvx::accessory;
using vvx::platform::BlueZCentral;
using vvx::platform::ManualExecutor;
using vvx::testing::MockBlueZ;
using vvx::testing::waitFor;
using Bytes = std::vector<std::uint8_t>;

const AccessorySession::Key kKey{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
const std::string kKeyHex = "102132435465768798a9bacbdcedfe0f";

// The link to the stick the mock offers, with what it reported.
struct Link {
    explicit Link(const std::string& address)
        : central(executor, {.busAddress = address, .company = kStickCompanyId}),
          link(kKey, central) {
        link.onReady = [this](bool ready) { readiness.push_back(ready); };
        link.onStatus = [this](const AccessoryStatus& s) { statuses.push_back(s); };
        link.onAudio = [this](std::span<const std::uint8_t> a) {
            audio.emplace_back(a.begin(), a.end());
        };
    }
    template <class Condition> bool wait(Condition condition) {
        return waitFor(executor, condition);
    }
    // Runs the link's events for a while in which nothing more should happen.
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        while (std::chrono::steady_clock::now() < until) {
            executor.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ManualExecutor executor;
    BlueZCentral central;
    AccessoryBLE link;
    std::vector<bool> readiness;
    std::vector<AccessoryStatus> statuses;
    std::vector<Bytes> audio;
};

TEST(BlueZLink, HandshakeThenSealedStatusAudioCommandsAndUplink) {
    MockBlueZ mock({"--key", kKeyHex});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return link.link.ready(); }));
    EXPECT_EQ(link.readiness, (std::vector<bool>{true}));
    // The stick sends once the Mac listens.
    ASSERT_TRUE(link.wait(
        [&] { return mock.count("StartNotify 04") == 1 && mock.count("StartNotify 03") == 1; }));

    AccessoryStatus status;
    status.phone = AccessoryStatus::Phone::connected;
    status.batteryMillivolts = 3900;
    status.buttonPresses = 3;
    mock.sendStatus(vvx::testing::encodeStatus(status));
    const Bytes downlink{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    mock.sendAudio(downlink);
    ASSERT_TRUE(link.wait([&] { return !link.statuses.empty() && !link.audio.empty(); }));
    EXPECT_EQ(link.statuses.front().buttonPresses, 3);
    EXPECT_EQ(link.statuses.front().phone, AccessoryStatus::Phone::connected);
    EXPECT_EQ(link.audio, (std::vector<Bytes>{downlink}));

    const Bytes brightness{0x40};
    link.link.send(AccessoryWire::Command::brightness, brightness);
    const Bytes uplink(40, 0x5A);
    for (int i = 0; i < 3; ++i)
        link.link.sendAudio(uplink);
    ASSERT_TRUE(link.wait([&] { return mock.received().size() == 4; }));
    const auto received = mock.received();
    EXPECT_EQ(std::ranges::count(received, std::pair<std::uint8_t, Bytes>{2, uplink}), 3);
    const Bytes command{static_cast<std::uint8_t>(AccessoryWire::Command::brightness), 0x40};
    EXPECT_EQ(std::ranges::count(received, std::pair<std::uint8_t, Bytes>{5, command}), 1);
    EXPECT_EQ(mock.count("WriteValue 02 command"), 3u) << "uplink audio goes without response";
    EXPECT_EQ(mock.count("WriteValue 05 request"), 1u) << "commands go with response";
}

// What undoing a pairing relies on: the answer to a command's write comes only once the stick
// has taken it, so the link can be let go then without cutting the order short.
TEST(BlueZLink, AnUnpairOrderIsAnsweredOnceTheStickHasLetGoOfTheKey) {
    MockBlueZ mock({"--key", kKeyHex});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return link.link.ready(); }));
    std::vector<bool> answers;
    std::size_t unpairsBeforeAnswer = 0;
    link.link.onCommandWritten = [&](bool ok) {
        answers.push_back(ok);
        unpairsBeforeAnswer = mock.count("unpair");
    };
    link.link.send(AccessoryWire::Command::unpair, {});
    ASSERT_TRUE(link.wait([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<bool>{true}));
    EXPECT_EQ(unpairsBeforeAnswer, 1u);
}

TEST(BlueZLink, AnUplinkBurstIsPacedByTheWritesInFlightAndKeepsTheNewestInOrder) {
    MockBlueZ mock({"--key", kKeyHex});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return link.link.ready(); }));
    // Twenty packets at once: the first four go out, the newest eight wait for the radio.
    for (std::uint8_t i = 0; i < 20; ++i)
        link.link.sendAudio(Bytes(40, i));
    const std::size_t expected = BlueZCentral::kWriteWindow + AccessoryBLE::kMaxPendingAudio;
    ASSERT_TRUE(link.wait([&] { return mock.received().size() == expected; }));
    std::vector<std::uint8_t> order;
    for (const auto& [characteristic, payload] : mock.received())
        order.push_back(payload.front());
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST(BlueZLink, AStickThatRepeatsItsNonceForTheProofIsNotTakenForIt) {
    MockBlueZ mock({"--key", kKeyHex, "--proof", "nonce-first"});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return link.link.ready(); }));
    EXPECT_EQ(mock.count("Disconnect"), 0u);
    EXPECT_EQ(mock.count("bad Mac proof"), 0u);
}

TEST(BlueZLink, AStickWithAWrongProofIsDroppedAndNotReconnected) {
    MockBlueZ mock({"--key", kKeyHex, "--proof", "wrong"});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return mock.count("Disconnect") == 1; }));
    // The link looks again, hears the same stick advertise, and leaves it alone.
    ASSERT_TRUE(link.wait([&] { return mock.count("StartDiscovery") == 2; }));
    link.settle();
    EXPECT_EQ(mock.count("Connect"), 1u);
    EXPECT_TRUE(link.readiness.empty());
}

TEST(BlueZLink, AStickAlreadyConnectedToTheSystemIsUsedWithoutScanning) {
    MockBlueZ mock({"--key", kKeyHex, "--system-connected"});
    Link link(mock.address());
    ASSERT_TRUE(link.wait([&] { return link.link.ready(); }));
    EXPECT_EQ(mock.count("StartDiscovery"), 0u);
}

} // namespace
