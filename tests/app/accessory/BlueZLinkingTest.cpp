// Linking a stick over Bluetooth through the BlueZ central, against a mock BlueZ on a private bus
// whose stick answers as the firmware does. The deadline runs on virtual time; the bus is real.

#include "app/accessory/AccessoryBLEPairing.h"
#include "app/accessory/StickAdvertisement.h"
#include "platform/ManualExecutor.h"
#include "platform/bluetooth/BlueZCentral.h"
#include "tests/support/HexText.h"
#include "tests/support/MockBlueZ.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vvx::accessory;
using vvx::platform::BlueZCentral;
using vvx::platform::ManualExecutor;
using vvx::testing::hexText;
using vvx::testing::MockBlueZ;
using vvx::testing::PrivateBus;
using vvx::testing::waitFor;

// Object path the mock gives its stick; the expected candidate's id.
const std::string kStick = "/org/bluez/hci0/dev_24_0A_C4_00_00_01";
// Executor time is in nanoseconds, so kSecond / 50 is the 20 ms each wait step advances.
constexpr std::int64_t kSecond = 1'000'000'000;

// One linking attempt against whatever answers on the bus at address.
struct Attempt {
    // Central and pairing share the executor that wait advances, so their timers move only with
    // it.
    explicit Attempt(const std::string& address)
        : central(executor, {.busAddress = address, .company = kStickCompanyId}),
          pairing(central, executor) {
        // Candidates are replaced on each report, the code is overwritten, and key is set only
        // once pairing succeeds.
        pairing.onCandidates = [this](const std::vector<NearbyStick>& s) { candidates = s; };
        pairing.onMessage = [this](const std::string& m) { messages.push_back(m); };
        pairing.onFailure = [this](const std::string& f) { failures.push_back(f); };
        pairing.onCode = [this](const std::string& c) { code = c; };
        pairing.onPaired = [this](const AccessorySession::Key& k, std::uint8_t) { key = k; };
    }
    // Virtual time moves 20 ms at each look, so the polls run while the bus answers for real.
    template <class Condition> bool wait(Condition condition) {
        return waitFor([&] {
            executor.advance(kSecond / 50);
            return condition();
        });
    }
    // Found, picked, and up to the code to compare.
    void upToTheCode() {
        ASSERT_TRUE(wait([&] { return !candidates.empty(); }));
        // Linking picks the first candidate by its id, which is the stick's object path.
        pairing.link(candidates.front().id);
        ASSERT_TRUE(wait([&] { return !code.empty() || !failures.empty(); }));
        // The streamed message reads failures.front() only when the assertion fails, when failures
        // holds at least one entry.
        ASSERT_TRUE(failures.empty()) << failures.front();
    }

    ManualExecutor executor;
    BlueZCentral central;
    AccessoryBLEPairing pairing;
    std::vector<NearbyStick> candidates;
    std::vector<std::string> messages;
    std::vector<std::string> failures;
    std::string code;
    std::optional<AccessorySession::Key> key;
};

TEST(BlueZLinking, FoundConfirmedAndLinkedWithTheKeyWrittenAfterTheBond) {
    // The mock polls as waiting twice before answering, and offers passkey 4321.
    MockBlueZ mock({"--link-mode", "--waits", "2", "--passkey", "4321"});
    Attempt attempt(mock.address());
    attempt.upToTheCode();
    EXPECT_EQ(attempt.candidates, (std::vector<NearbyStick>{{kStick, "Stick 0A1B2C3D", 5}}));
    // The passkey is shown zero-padded to six digits.
    EXPECT_EQ(attempt.code, "004321");
    const auto beforeAnswer = mock.events();
    // The agent is registered as DisplayYesNo, so the user compares the code rather than typing
    // it.
    EXPECT_NE(std::ranges::find(beforeAnswer, "RegisterAgent DisplayYesNo"), beforeAnswer.end());
    EXPECT_NE(
        std::ranges::find(beforeAnswer, "SetDiscoveryFilter " +
                                            std::string("0b7e0001-5a1d-4c8e-9f3a-2d6c0e4b7a10")),
        beforeAnswer.end());
    // No event starting with "key" may appear before answerCode.
    EXPECT_EQ(
        std::ranges::count_if(beforeAnswer, [](const auto& e) { return e.starts_with("key"); }), 0)
        << "no key before the user confirmed the code";

    attempt.pairing.answerCode(true);
    ASSERT_TRUE(attempt.wait([&] { return attempt.key || !attempt.failures.empty(); }));
    ASSERT_TRUE(attempt.failures.empty()) << attempt.failures.front();
    const auto events = mock.events();
    const auto confirmed = std::ranges::find(events, "Confirmed");
    const auto written = std::ranges::find(events, "key " + hexText(*attempt.key));
    ASSERT_NE(written, events.end()) << "the stick holds the key the Mac reports";
    // Confirmed must come before the key write, so the key goes to the stick only after the bond.
    EXPECT_LT(confirmed, written);
    EXPECT_EQ(std::ranges::count(events, "ReadValue 07"), 3) << "two waits, then the answer";
    // Four progress messages reach the user, the last asking for the stick's button.
    EXPECT_EQ(attempt.messages.size(), 4u);
    EXPECT_EQ(
        attempt.messages.back(),
        "Waiting for the stick to confirm. If its screen says PAIR?, press the front button.");
}

TEST(BlueZLinking, CodesThatDoNotMatchEndTheBondAndNoKeyLeaves) {
    MockBlueZ mock({"--link-mode"});
    Attempt attempt(mock.address());
    attempt.upToTheCode();
    attempt.pairing.answerCode(false);
    ASSERT_TRUE(attempt.wait([&] { return !attempt.failures.empty(); }));
    EXPECT_EQ(attempt.failures, (std::vector<std::string>{
                                    "Bluetooth pairing wasn’t completed. Confirm the code on both "
                                    "devices and try again."}));
    const auto events = mock.events();
    // Rejecting the code sends Refused to BlueZ, and no key is written.
    EXPECT_NE(std::ranges::find(events, "Refused"), events.end());
    EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return e.starts_with("key"); }), 0);
    EXPECT_FALSE(attempt.key);
}

TEST(BlueZLinking, DeclinedOnTheStick) {
    MockBlueZ mock({"--link-mode", "--linking", "decline"});
    Attempt attempt(mock.address());
    attempt.upToTheCode();
    attempt.pairing.answerCode(true);
    ASSERT_TRUE(attempt.wait([&] { return !attempt.failures.empty(); }));
    EXPECT_EQ(attempt.failures,
              (std::vector<std::string>{"Linking was declined or timed out on the stick."}));
    EXPECT_FALSE(attempt.key);
}

TEST(BlueZLinking, AStickThatNeverAnswersTimesOutAfterNinetySeconds) {
    MockBlueZ mock({"--link-mode", "--linking", "never"});
    Attempt attempt(mock.address());
    attempt.upToTheCode();
    attempt.pairing.answerCode(true);
    // Two status reads show the attempt is polling before the deadline is reached.
    ASSERT_TRUE(attempt.wait([&] { return mock.count("ReadValue 07") >= 2; }));
    EXPECT_TRUE(attempt.failures.empty());
    // Jumping 90 virtual seconds at once fires the linking deadline without waiting in real time.
    attempt.executor.advance(90 * kSecond);
    EXPECT_EQ(attempt.failures,
              (std::vector<std::string>{"Linking timed out. Keep the stick awake and try again."}));
    // Giving up ends the connection too.
    EXPECT_TRUE(attempt.wait([&] { return mock.count("Disconnect") == 1; }));
}

TEST(BlueZLinking, BluetoothThatCannotBeUsedIsReportedInItsOwnWords) {
    const struct {
        std::vector<std::string> options;
        std::string failure;
    } cases[] = {
        {{"--adapter", "off"}, "Turn on Bluetooth on this computer, then try again."},
        {{"--adapter", "none"}, "Bluetooth LE is unavailable on this computer."},
        {{"--deny"},
         "Veilvox isn’t allowed to use Bluetooth. Ask your administrator to give your account "
         "access to Bluetooth."},
    };
    // Each case gets its own mock, and discovery must never start when the adapter cannot be used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        MockBlueZ mock(c.options);
        Attempt attempt(mock.address());
        ASSERT_TRUE(attempt.wait([&] { return !attempt.failures.empty(); }));
        EXPECT_EQ(attempt.failures, (std::vector<std::string>{c.failure}));
        EXPECT_EQ(mock.count("StartDiscovery"), 0u);
    }
}

TEST(BlueZLinking, WithoutBlueZOnTheBusBluetoothIsUnavailable) {
    // A private bus with no BlueZ service on it; the central finds nothing to talk to.
    PrivateBus bus;
    Attempt attempt(bus.address());
    ASSERT_TRUE(attempt.wait([&] { return !attempt.failures.empty(); }));
    EXPECT_EQ(attempt.failures,
              (std::vector<std::string>{"Bluetooth LE is unavailable on this computer."}));
}

} // namespace
