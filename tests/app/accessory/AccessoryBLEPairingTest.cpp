// Linking a stick over Bluetooth, against a fake central on virtual time.

#include "app/accessory/AccessoryBLEPairing.h"
#include "app/accessory/StickGatt.h"
#include "platform/ManualExecutor.h"
#include "tests/support/FakeBluetoothCentral.h"

#include <gtest/gtest.h>

namespace {

using namespace vvx::accessory;
using vvx::platform::BluetoothState;
using vvx::platform::ManualExecutor;
using vvx::testing::FakeBluetoothCentral;
using Bytes = std::vector<std::uint8_t>;

const std::string kStick = "/org/bluez/hci0/dev_01";
// One second on the executor's clock, counted as 1'000'000'000 ticks; the linking poll below fires
// at half of it.
constexpr std::int64_t kSecond = 1'000'000'000;

// The tests rely on this layout: byte 4 is the firmware version, byte 5 is the link-mode flag, and
// bytes 6 to 9 give the name. For example, last = 0x01 is expected to appear as "Stick 00000001".
// Link mode 1 makes a stick a candidate and 0 keeps it out. Firmware 3 is refused, while 5, 6 and
// 7 are accepted.
Bytes advertisement(std::uint8_t firmware, std::uint8_t linkMode, std::uint8_t last) {
    return {0xFF, 0xFF, 'V', 'V', firmware, linkMode, 0x00, 0x00, 0x00, last};
}

// Every callback of the pairing is recorded in a vector, so tests can assert on the count and
// order of events as well as their content.
struct Harness {
    // The pairing takes references to central and executor, so those members must be declared
    // before it. Members are built in declaration order.
    Harness() : pairing(central, executor) {
        pairing.onCandidates = [this](const std::vector<NearbyStick>& s) {
            candidates.push_back(s);
        };
        pairing.onMessage = [this](const std::string& m) { messages.push_back(m); };
        pairing.onFailure = [this](const std::string& f) { failures.push_back(f); };
        pairing.onPaired = [this](const AccessorySession::Key& k, std::uint8_t firmware) {
            paired.emplace_back(k, firmware);
        };
    }

    // Up to the key written to the stick after the bond.
    void upToKeyWritten() {
        pairing.stateChanged(BluetoothState::poweredOn);
        pairing.discovered(kStick, advertisement(6, 1, 0x01));
        pairing.link(kStick);
        pairing.connected(kStick);
        // The trailing true reports the discovery as successful. The same pattern repeats on the
        // next call.
        pairing.servicesDiscovered(kStick, {uuid(StickGatt::service)}, true);
        pairing.characteristicsDiscovered(kStick, uuid(StickGatt::service),
                                          {uuid(StickGatt::linking)}, true);
    }
    // Relies on the newest write being the key write, and on its value fitting in a Key.
    AccessorySession::Key writtenKey() const {
        AccessorySession::Key key{};
        const auto& value = central.writes.back().value;
        std::copy(value.begin(), value.end(), key.begin());
        return key;
    }
    // Gives the state byte, then keyID in little-endian order. For example, keyID 0x12345678
    // becomes {state, 0x78, 0x56, 0x34, 0x12}. The tests treat state 0 as still waiting, 1 as
    // accepted and 2 as declined.
    Bytes result(std::uint8_t state, std::uint32_t keyID) const {
        return {state, static_cast<std::uint8_t>(keyID), static_cast<std::uint8_t>(keyID >> 8),
                static_cast<std::uint8_t>(keyID >> 16), static_cast<std::uint8_t>(keyID >> 24)};
    }

    FakeBluetoothCentral central;
    ManualExecutor executor;
    AccessoryBLEPairing pairing;
    // Holds one entry per onCandidates call, so its size counts list updates, not sticks.
    std::vector<std::vector<NearbyStick>> candidates;
    std::vector<std::string> messages;
    std::vector<std::string> failures;
    std::vector<std::pair<AccessorySession::Key, std::uint8_t>> paired;
};

// Listing follows the advertisement: sticks not in link mode or with too-old firmware are left
// out. A repeated path updates its entry, and the list is ordered by name, not by discovery.
TEST(AccessoryBLEPairing, CandidatesAreSticksInLinkModeSortedByName) {
    Harness h;
    h.pairing.stateChanged(BluetoothState::poweredOn);
    // Scanning starts only once the adapter reports poweredOn, filtered by the stick service.
    EXPECT_TRUE(h.central.called("scan " + uuid(StickGatt::service)));
    h.pairing.discovered("/dev_2", advertisement(5, 1, 0x02));
    h.pairing.discovered("/dev_1", advertisement(5, 1, 0x01));
    h.pairing.discovered("/dev_3", advertisement(5, 0, 0x03)); // paired elsewhere: not listed
    h.pairing.discovered("/dev_4", advertisement(3, 1, 0x04)); // firmware too old
    h.pairing.discovered("/dev_1", advertisement(7, 1, 0x01)); // new firmware byte replaces
    // Three updates come from dev_2, dev_1 and dev_1's new firmware byte. The two rejected sticks
    // fire no callback.
    ASSERT_EQ(h.candidates.size(), 3u);
    EXPECT_EQ(h.candidates.back(), (std::vector<NearbyStick>{{"/dev_1", "Stick 00000001", 7},
                                                             {"/dev_2", "Stick 00000002", 5}}));
}

// The key is written only after bonded() succeeds. Each "still waiting" result then schedules a
// read half a second later, and success needs state 1 with the written key's ID.
TEST(AccessoryBLEPairing, LinksAfterTheBondAndPollsUntilAccepted) {
    Harness h;
    h.upToKeyWritten();
    EXPECT_TRUE(h.central.writes.empty()) << "no key before the bond stands";
    EXPECT_TRUE(h.central.called("bond " + kStick));
    h.pairing.bonded(kStick, true);
    ASSERT_EQ(h.central.writes.size(), 1u);
    EXPECT_EQ(h.central.writes[0].characteristic, uuid(StickGatt::linking));
    EXPECT_TRUE(h.central.writes[0].withResponse);
    const auto key = h.writtenKey();

    h.pairing.wrote(kStick, uuid(StickGatt::linking), true);
    // Three rounds show the poll is rearmed after each pending result. Clearing calls first lets
    // each round's read be checked on its own.
    for (int i = 0; i < 3; ++i) {
        h.central.calls.clear();
        h.pairing.valueUpdated(kStick, uuid(StickGatt::linking), h.result(0, 0));
        // Stopping one tick short of half a second proves the read isn't issued early.
        h.executor.advance(kSecond / 2 - 1);
        EXPECT_FALSE(h.central.called("read " + uuid(StickGatt::linking)));
        h.executor.advance(1);
        EXPECT_TRUE(h.central.called("read " + uuid(StickGatt::linking)));
    }
    // keyID yields an optional; it is dereferenced here because a freshly written key is expected
    // to have an ID.
    h.pairing.valueUpdated(kStick, uuid(StickGatt::linking),
                           h.result(1, *AccessorySession::keyID(key)));
    ASSERT_EQ(h.paired.size(), 1u);
    EXPECT_EQ(h.paired[0].first, key);
    // 6 is the firmware byte from advertisement(6, 1, 0x01), carried from discovery through to
    // onPaired.
    EXPECT_EQ(h.paired[0].second, 6);
    EXPECT_EQ(h.messages,
              (std::vector<std::string>{
                  "Looking for nearby unpaired sticks… Keep your stick awake.",
                  "Connecting… Watch for the Bluetooth pairing code.",
                  "Compare the code shown here with your stick. If they match, confirm here and "
                  "press the stick’s front button. The side button declines.",
                  "Waiting for the stick to confirm. If its screen says PAIR?, press the front "
                  "button."}));

    // After success: Bluetooth going off, a disconnection or the old deadline report nothing.
    h.pairing.disconnected(kStick);
    // Together with the advance below, this checks that success disarms both the state handling
    // and the deadline timer.
    h.pairing.stateChanged(BluetoothState::poweredOff);
    h.executor.advance(100 * kSecond);
    EXPECT_TRUE(h.failures.empty());
}

// A passkey request is shown only for the stick being linked and only when onCode is set. Each
// code takes exactly one answer.
TEST(AccessoryBLEPairing, TheBondsCodeGoesToTheUserWhoAnswersIt) {
    Harness h;
    std::vector<std::string> codes;
    h.pairing.onCode = [&](const std::string& code) { codes.push_back(code); };
    // Nothing chosen yet: a bond nobody asked for is refused.
    h.pairing.confirmationRequested(kStick, 1);
    EXPECT_TRUE(h.central.called("reject " + kStick));
    h.upToKeyWritten();
    // A request from a different peripheral in the middle of a link is rejected and leaves the
    // ongoing link untouched.
    h.pairing.confirmationRequested("/org/bluez/hci0/dev_99", 7);
    EXPECT_TRUE(h.central.called("reject /org/bluez/hci0/dev_99"));
    h.pairing.confirmationRequested(kStick, 4321);
    // The passkey is padded with zeros to six digits: 4321 becomes "004321".
    EXPECT_EQ(codes, (std::vector<std::string>{"004321"}));
    h.pairing.answerCode(true);
    EXPECT_TRUE(h.central.called("confirm " + kStick));
    // One answer per code.
    h.central.calls.clear();
    // The code was already answered, so a second answer sends nothing to the central.
    h.pairing.answerCode(false);
    EXPECT_TRUE(h.central.calls.empty());

    // Nobody to show the code to: no bond.
    Harness silent;
    silent.upToKeyWritten();
    silent.pairing.confirmationRequested(kStick, 4321);
    EXPECT_TRUE(silent.central.called("reject " + kStick));
}

// Each case starts on a fresh harness and must produce exactly one failure with its text. The
// disconnect and the 100-second advance afterwards must not add a second one or any pairing.
TEST(AccessoryBLEPairing, FailuresAreReportedOnceWithTheirText) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> act;
        const char* text;
    };
    // Leaves a harness where the key has been written and acknowledged, so the next linking value
    // is read as the stick's result.
    const auto writtenAndRead = [](Harness& h) {
        h.upToKeyWritten();
        h.pairing.bonded(kStick, true);
        h.pairing.wrote(kStick, uuid(StickGatt::linking), true);
    };
    const Case cases[] = {
        {"no adapter", [](Harness& h) { h.pairing.stateChanged(BluetoothState::unsupported); },
         "Bluetooth LE is unavailable on this computer."},
        {"adapter off", [](Harness& h) { h.pairing.stateChanged(BluetoothState::poweredOff); },
         "Turn on Bluetooth on this computer, then try again."},
        {"not permitted", [](Harness& h) { h.pairing.stateChanged(BluetoothState::unauthorized); },
         "Veilvox isn’t allowed to use Bluetooth. Ask your administrator to give your account "
         "access to Bluetooth."},
        {"code declined",
         [](Harness& h) {
             h.upToKeyWritten();
             h.pairing.bonded(kStick, false);
         },
         "Bluetooth pairing wasn’t completed. Confirm the code on both devices and try again."},
        {"no linking characteristic",
         [](Harness& h) {
             h.pairing.stateChanged(BluetoothState::poweredOn);
             h.pairing.discovered(kStick, advertisement(5, 1, 1));
             h.pairing.link(kStick);
             h.pairing.connected(kStick);
             h.pairing.servicesDiscovered(kStick, {uuid(StickGatt::service)}, true);
             // Without the linking characteristic in the service, the stick's firmware can't link
             // over Bluetooth.
             h.pairing.characteristicsDiscovered(kStick, uuid(StickGatt::service), {}, true);
         },
         "This stick needs a firmware update over USB before Bluetooth linking is available."},
        {"declined on the stick",
         [&](Harness& h) {
             writtenAndRead(h);
             h.pairing.valueUpdated(kStick, uuid(StickGatt::linking), h.result(2, 0));
         },
         "Linking was declined or timed out on the stick."},
        {"another key",
         [&](Harness& h) {
             writtenAndRead(h);
             // This can fail only if the written key's ID differs from 0x12345678.
             h.pairing.valueUpdated(kStick, uuid(StickGatt::linking), h.result(1, 0x12345678));
         },
         "The stick confirmed a different pairing key. Try again."},
        {"short result",
         [&](Harness& h) {
             writtenAndRead(h);
             // Four bytes are one short of the five-byte state-plus-ID result.
             h.pairing.valueUpdated(kStick, uuid(StickGatt::linking), Bytes{1, 2, 3, 4});
         },
         "Couldn’t verify the stick’s pairing result."},
        {"stick waits past the deadline",
         [&](Harness& h) {
             writtenAndRead(h);
             // 200 pending results half a second apart span 100 seconds, which is past the linking
             // deadline.
             for (int i = 0; i < 200; ++i) {
                 h.pairing.valueUpdated(kStick, uuid(StickGatt::linking), h.result(0, 0));
                 h.executor.advance(kSecond / 2);
             }
         },
         "Linking timed out. Keep the stick awake and try again."},
        {"adapter off while linking",
         [](Harness& h) {
             h.upToKeyWritten();
             // Losing power partway through gives the same text as starting with the adapter off.
             h.pairing.stateChanged(BluetoothState::poweredOff);
         },
         "Turn on Bluetooth on this computer, then try again."},
        {"disconnected",
         [](Harness& h) {
             h.upToKeyWritten();
             h.pairing.disconnected(kStick);
         },
         "The stick disconnected before linking finished. Try again."},
    };
    for (const auto& c : cases) {
        Harness h;
        c.act(h);
        // Whatever comes afterwards reports nothing more.
        h.pairing.disconnected(kStick);
        // A hundred seconds covers any pending poll or deadline, so a late second report would
        // show up here.
        h.executor.advance(100 * kSecond);
        EXPECT_EQ(h.failures, std::vector<std::string>{c.text}) << c.what;
        EXPECT_TRUE(h.paired.empty()) << c.what;
    }
}

// link() acts only on a stick seen in discovery, and only while no other link is under way.
// Neither ignored call counts as a failure.
TEST(AccessoryBLEPairing, LinkForAnUnknownStickOrASecondOneIsIgnored) {
    Harness h;
    h.pairing.stateChanged(BluetoothState::poweredOn);
    h.pairing.link("/nowhere");
    EXPECT_FALSE(h.central.called("connect /nowhere"));
    h.pairing.discovered(kStick, advertisement(5, 1, 1));
    h.pairing.discovered("/dev_2", advertisement(5, 1, 2));
    h.pairing.link(kStick);
    h.pairing.link("/dev_2");
    EXPECT_TRUE(h.central.called("connect " + kStick));
    EXPECT_FALSE(h.central.called("connect /dev_2"));
    EXPECT_TRUE(h.failures.empty());
}

} // namespace
