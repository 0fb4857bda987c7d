/*
 * Drives AccessoryUSB against a SimulatedStick on a LinkLoop whose reactor runs in virtual time,
 * so every timer fires only when a test calls advance, settle or runUntil. The fixture's open()
 * wires each link callback into a recording vector or counter. attach() then marks the link
 * attached and sends a heartbeat, which these tests treat as adoption. The tests then drive the
 * stick and the clock and check framing, the readiness window, heartbeat pacing, update-screen
 * requests, pairing results, unplugging, garbage skipping, log filtering and backpressure. The
 * PortAccess tests check the advice text and the notice that logs a refusal once and keeps it
 * until cleared.
 */
#include "app/accessory/AccessoryUSB.h"
#include "app/accessory/AudioPacket.h"
#include "platform/Log.h"
#include "tests/support/LinkLoop.h"
#include "tests/support/RecordingModemLines.h"
#include "tests/support/SimulatedStick.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace vvx::accessory {
namespace {

using Bytes = std::vector<std::uint8_t>;
using AccessoryWire::Command;
using AccessoryWire::Frame;
using testing::SimulatedStick;
// One millisecond in the loop's time units, so every delay below is written as N * kMs.
constexpr std::int64_t kMs = testing::LinkLoop::kMillis;

class AccessoryUSBTest : public ::testing::Test {
  protected:
    // The callbacks are set before stick->start(), so frames the stick sends on starting, such as
    // its announce, already have a recorder. A fatal ASSERT here ends only this helper, not the
    // calling test, because gtest's ASSERT returns from the current function.
    void open(SimulatedStick::Options options = {}) {
        stick = std::make_unique<SimulatedStick>(loop.reactor, options);
        link = AccessoryUSB::open(stick->path(), loop.reactor, lines, notice);
        ASSERT_TRUE(link);
        link->onAnnounce = [this](const AccessoryWire::Announce& a) { announces.push_back(a); };
        link->onStatus = [this](const AccessoryStatus& s) { statuses.push_back(s); };
        link->onAudio = [this](std::span<const std::uint8_t> p) {
            audio.emplace_back(p.begin(), p.end());
        };
        link->onReady = [this](bool r) { readyChanges.push_back(r); };
        link->onPairResult = [this](std::uint8_t r, std::uint32_t id) {
            pairResults.emplace_back(r, id);
        };
        link->onClosed = [this] { ++closed; };
        stick->start();
    }
    // Virtual time waits for bytes in flight: the stick's timers start when they arrive.
    void attach() {
        link->setAttached(true);
        link->heartbeat();
        ASSERT_TRUE(waitFor([&] { return stick->count(Frame::heartbeat) >= 1; }));
    }
    // Runs the loop until the predicate holds and returns the loop's verdict, which tests wrap in
    // ASSERT_TRUE so a condition that never comes fails instead of hanging.
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done); }

    testing::LinkLoop loop;
    testing::RecordingModemLines lines;
    PortAccessNotice notice;
    std::unique_ptr<SimulatedStick> stick;
    std::unique_ptr<AccessoryUSB> link;

    std::vector<AccessoryWire::Announce> announces;
    std::vector<AccessoryStatus> statuses;
    std::vector<Bytes> audio;
    std::vector<bool> readyChanges;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> pairResults;
    // Counts onClosed calls, so a second close notification shows up as 2.
    int closed = 0;
};

TEST_F(AccessoryUSBTest, OpensWithBothModemLinesRaisedAndFailsForAMissingDevice) {
    open();
    // Opening raises DTR and RTS in one change. Any later line change would make this vector
    // longer and fail.
    EXPECT_EQ(lines.changes(), std::vector<std::string>{"raise DTR|RTS"});
    EXPECT_EQ(link->path(), stick->path());
    EXPECT_EQ(link->kind(), AccessoryTransport::usb);
    EXPECT_EQ(rawValue(link->kind()), "USB");
    // A path that does not exist is refused, and so is an existing regular file, because the link
    // needs something the reactor can wait on.
    EXPECT_FALSE(AccessoryUSB::open("/dev/veilvox-no-such-stick", loop.reactor, lines, notice));
    testing::TempDir dir;
    std::ofstream(dir / "plain").put('x');
    EXPECT_FALSE(AccessoryUSB::open((dir / "plain").string(), loop.reactor, lines, notice))
        << "a file that cannot be waited on is no stick";
}

// A stray header from the stick holds what follows only until the line has been quiet a moment.
TEST_F(AccessoryUSBTest, AStrayHeaderHoldsLaterFramesOnlyForAQuietMoment) {
    open();
    attach();
    loop.settle();
    // Counts statuses before the stray header, so the checks below measure only what arrives after
    // it.
    const std::size_t before = statuses.size();
    stick->sendRaw(Bytes{0xA5, 0x5A, 0x02, 0x00, 0x02}); // claims 512 bytes that never come
    stick->sendStatus();
    loop.settle();
    EXPECT_EQ(statuses.size(), before) << "held while more of the frame may come";
    // The 10 ms beyond the scanner's quiet interval is margin, so the held bytes are surely given
    // up and the status behind them parsed.
    loop.advance(AccessoryWire::FrameScanner::kQuietNanos + 10 * kMs);
    EXPECT_GT(statuses.size(), before) << "read once the line went quiet";
}

TEST_F(AccessoryUSBTest, BeforeAdoptionOnlyAnnounceAndPairResultGetThrough) {
    // The options set what the stick announces on start. The pair result below carries 0x12345678
    // as bytes 78 56 34 12, low byte first.
    open({.firmware = 6, .paired = true, .storedKeyID = 0x12345678});
    ASSERT_TRUE(waitFor([&] { return announces.size() == 1; }));
    EXPECT_EQ(announces[0].firmware, 6);
    EXPECT_TRUE(announces[0].paired);
    EXPECT_EQ(announces[0].keyID, 0x12345678u);
    EXPECT_EQ(announces[0].serial, "0A0B0C0D");

    // Before adoption, the status and audio from the stick must be dropped and only the pair
    // result delivered.
    stick->sendStatus();
    stick->sendFrame(Frame::audio, Bytes{0, 0x20, 1, 0});
    stick->sendFrame(Frame::pairResult, Bytes{1, 0x78, 0x56, 0x34, 0x12});
    ASSERT_TRUE(waitFor([&] { return pairResults.size() == 1; }));
    EXPECT_EQ(pairResults[0], (std::pair<std::uint8_t, std::uint32_t>{1, 0x12345678}));

    // Outgoing commands and audio are also held back: after a full second the stick has received
    // nothing, not even a heartbeat.
    link->send(Command::brightness, Bytes{80});
    link->sendAudio(Bytes{0, 0x20, 0, 0});
    loop.advance(1000 * kMs);
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(audio.empty());
    EXPECT_FALSE(link->ready());
    EXPECT_TRUE(stick->received().empty()) << "no heartbeat, command or audio before adoption";
}

TEST_F(AccessoryUSBTest, ReadinessFollowsTheStatusWindow) {
    // Status every 3 s: ready with each status, not ready 2 s later.
    open({.statusPeriodNanos = 3000 * kMs});
    attach();
    EXPECT_FALSE(link->ready());
    // Statuses come at 3 s and 6 s. At 3.1 s the link is ready, at 4.9 s still ready, at 5.3 s no
    // longer, and after 6.3 s ready again. The link therefore stays ready for about 2 s after each
    // status.
    loop.advance(3100 * kMs);
    ASSERT_TRUE(waitFor([&] { return statuses.size() == 1; }));
    EXPECT_EQ(readyChanges, (std::vector<bool>{true})) << "a status makes the link ready at once";
    loop.advance(1800 * kMs);
    EXPECT_TRUE(link->ready());
    loop.advance(400 * kMs);
    EXPECT_EQ(readyChanges, (std::vector<bool>{true, false}));
    loop.advance(1000 * kMs);
    ASSERT_TRUE(waitFor([&] { return readyChanges.size() == 3; }));
    EXPECT_EQ(readyChanges, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(statuses.back().firmware, 6);
    EXPECT_EQ(statuses.back().batteryPercent, 80);
}

TEST_F(AccessoryUSBTest, CommandsGoOutFramedAndHeartbeatsPauseWhileAudioFlows) {
    open();
    attach();
    link->send(Command::brightness, Bytes{80});
    link->send(Command::macState, Bytes{2, 1});
    link->send(Command::downlinkCodec, AccessoryWire::kDownlinkCodecPayload);
    loop.advance(3000 * kMs);
    ASSERT_TRUE(link->ready());
    std::vector<Bytes> commands;
    for (const auto& r : stick->received())
        if (r.code == Frame::command) commands.push_back(r.payload);
    // Each command frame's payload starts with the command code: 0x42 for brightness, 0x40 for
    // macState and 0x30 for downlinkCodec, followed by the bytes given to send, in the order sent.
    EXPECT_EQ(commands, (std::vector<Bytes>{{0x42, 80}, {0x40, 2, 1}, {0x30, 0x00, 0x18}}));
    // One on adoption, one per 0.3 s tick, and one when the first status arrives.
    EXPECT_GE(stick->count(Frame::heartbeat), 10u);
    EXPECT_LE(stick->count(Frame::heartbeat), 12u);

    // One second of 20 ms uplink packets: no heartbeat in between.
    stick->clearReceived();
    ADPCMState state;
    std::vector<std::int16_t> frame(160, 1200);
    // Fifty packets 20 ms apart make one second of uplink. Each packet's first argument is its
    // sequence number i.
    for (int i = 0; i < 50; ++i) {
        link->sendAudio(adpcmPacket(static_cast<std::uint8_t>(i), false, state, frame));
        loop.advance(20 * kMs);
    }
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::audio) == 50; }));
    const auto& got = stick->received();
    auto firstAudio =
        std::find_if(got.begin(), got.end(), [](const auto& r) { return r.code == Frame::audio; });
    // Searching from the end gives the last audio frame. Its base() points one past that frame, so
    // the heartbeat count covers everything from the first audio frame through the last.
    auto lastAudio = std::find_if(got.rbegin(), got.rend(),
                                  [](const auto& r) { return r.code == Frame::audio; });
    EXPECT_EQ(std::count_if(firstAudio, lastAudio.base(),
                            [](const auto& r) { return r.code == Frame::heartbeat; }),
              0);
    EXPECT_TRUE(link->ready()) << "status keeps flowing while audio does";
    // 700 ms of silence is more than the 0.3 s pause, so at least one heartbeat must follow.
    loop.advance(700 * kMs);
    EXPECT_GE(stick->count(Frame::heartbeat), 1u) << "heartbeats resume 0.3 s after the audio";
    EXPECT_EQ(stick->strayBytes(), 0u);
}

TEST_F(AccessoryUSBTest, AHeldUpLoopSkipsTheHeartbeatsItMissed) {
    // The status period is set so long that no status arrives, so every heartbeat counted comes
    // from the timer.
    open({.statusPeriodNanos = 100'000 * kMs}); // no status, whose arrival sends a heartbeat too
    attach();
    loop.advance(1000 * kMs);
    stick->clearReceived();
    // Once the loop runs again, 100 ms later there are at most two heartbeats, not one for each
    // 0.3 s tick missed in the five seconds.
    loop.advance(5000 * kMs, 5000 * kMs); // five seconds pass before the loop runs again
    loop.advance(100 * kMs);
    EXPECT_LE(stick->count(Frame::heartbeat), 2u);
    loop.advance(900 * kMs);
    EXPECT_GE(stick->count(Frame::heartbeat), 3u) << "and then keeps its 0.3 s spacing";
}

TEST_F(AccessoryUSBTest, DownlinkAudioReachesTheBridgeUntouched) {
    open();
    attach();
    ADPCMState state;
    std::vector<std::int16_t> frame(320, -700);
    // The packet is built with sequence 9 and its flag set to true. The bridge must receive
    // exactly these bytes, with no re-framing or decoding on the way.
    Bytes packet = adpcmPacket(9, true, state, frame);
    stick->sendFrame(Frame::audio, packet);
    ASSERT_TRUE(waitFor([&] { return audio.size() == 1; }));
    EXPECT_EQ(audio[0], packet);
}

TEST_F(AccessoryUSBTest, UpdateScreenAnswerTimeoutAndSecondRequest) {
    open({.firmware = 6});
    std::vector<bool> first, second;
    link->prepareForUpdate([&](bool r) { first.push_back(r); });
    // A second request while the first is still pending is answered false at once and is not sent
    // to the stick.
    link->prepareForUpdate([&](bool r) { second.push_back(r); });
    EXPECT_EQ(second, std::vector<bool>{false}) << "a request already waits";
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::updateScreen) == 1; }));
    // Firmware 6 answers the update screen within these 200 ms. The later 3 s advance proves the
    // request's timeout cannot fire its callback a second time.
    loop.advance(200 * kMs);
    ASSERT_TRUE(waitFor([&] { return !first.empty(); }));
    EXPECT_EQ(first, std::vector<bool>{true});
    EXPECT_EQ(stick->count(Frame::updateScreen), 1u);
    loop.advance(3000 * kMs);
    EXPECT_EQ(first.size(), 1u) << "the timeout of an answered request does nothing";
}

TEST_F(AccessoryUSBTest, OldFirmwareNeverAnswersTheUpdateScreen) {
    open({.firmware = 4});
    std::vector<bool> result;
    link->prepareForUpdate([&](bool r) { result.push_back(r); });
    // Firmware 4 never answers, so the request ends false once its timeout expires, somewhere
    // between 1.9 s and 2.1 s.
    loop.advance(1900 * kMs);
    EXPECT_TRUE(result.empty());
    loop.advance(200 * kMs);
    EXPECT_EQ(result, std::vector<bool>{false});
}

TEST_F(AccessoryUSBTest, PairingDeclinedAndWrongKeyReachTheManagerAsSent) {
    // The first round has the stick decline, the second has it report a wrong key id. open()
    // replaces the stick and the link each round, and the link is closed at the end of each.
    for (auto [decline, wrong] : {std::pair{true, false}, std::pair{false, true}}) {
        pairResults.clear();
        open({.storedKeyID = 77, .declinePairing = decline, .wrongKeyID = wrong});
        Bytes key(16, 0x5C);
        link->sendFrame(Frame::pairKey, key);
        ASSERT_TRUE(waitFor([&] { return stick->count(Frame::pairKey) == 1; }));
        loop.advance(300 * kMs);
        ASSERT_TRUE(waitFor([&] { return pairResults.size() == 1; }));
        // The first value is the result byte as the stick sent it: 1 when declining, 0 otherwise.
        // With wrongKeyID set, the stick reports 78 instead of its stored 77, and the link passes
        // either value on unchanged.
        EXPECT_EQ(pairResults[0].first, decline ? 1 : 0);
        EXPECT_EQ(pairResults[0].second, wrong ? 78u : 77u);
        link->close();
    }
}

TEST_F(AccessoryUSBTest, UnplugMidFrameClosesOnceAndFinishesTheWait) {
    open();
    attach();
    loop.advance(1500 * kMs);
    ASSERT_TRUE(link->ready());
    std::vector<bool> update;
    // The update request is left pending on purpose, so the unplug must finish it with false.
    link->prepareForUpdate([&](bool r) { update.push_back(r); });
    stick->unplugMidFrame();
    ASSERT_TRUE(waitFor([&] { return closed == 1; }));
    EXPECT_FALSE(link->isOpen());
    EXPECT_FALSE(link->ready());
    // Losing the stick turns ready off exactly once, after the single true from the status.
    EXPECT_EQ(readyChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(update, std::vector<bool>{false});
    // Closing again after the unplug, and letting 3 s pass, must fire neither onClosed nor a ready
    // change a second time.
    link->close();
    loop.advance(3000 * kMs);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(readyChanges.size(), 2u);
    link->send(Command::brightness, Bytes{1}); // writes to nothing, harmlessly
}

TEST_F(AccessoryUSBTest, NoAnnounceLeavesTheStickQuiet) {
    open({.announce = false});
    // 6.5 s without an announce leaves the link unready. No announce arrives, since the option
    // suppresses it.
    loop.advance(6500 * kMs);
    EXPECT_TRUE(announces.empty());
    EXPECT_FALSE(link->ready());
}

TEST_F(AccessoryUSBTest, GarbageBetweenFramesIsSkipped) {
    open({.garbage = true});
    attach();
    ASSERT_TRUE(waitFor([&] { return announces.size() == 1; }));
    loop.advance(2500 * kMs);
    EXPECT_TRUE(link->ready());
    // Over 2.5 s the stick sends two good statuses among its garbage, and each one must be parsed
    // once.
    EXPECT_EQ(statuses.size(), 2u) << "each broken copy is dropped, each good frame kept";
}

TEST_F(AccessoryUSBTest, StickLinesReachTheLogOnlyWithPrefixAndKeyword) {
    platform::LogCapture log;
    open();
    // Only this line and the log frame reach the log. The colour codes and line endings are
    // stripped from the logged text. The battery line lacks the keyword, and the button-held line
    // lacks the vvx: prefix.
    stick->sendText("\x1b[0;32mI (1234) vvx: button pressed\x1b[0m\r\n");
    stick->sendText("I (1300) vvx: battery 80\n");
    stick->sendText("I (1400) button held\n");
    std::string frameLine = "secure: pair accepted";
    stick->sendFrame(Frame::log, Bytes(frameLine.begin(), frameLine.end()));
    stick->sendText("tail.\n");
    // Waits for the log frame's text, then settles, so the plain text lines sent around it have
    // also been handled before the checks.
    ASSERT_TRUE(waitFor([&] { return log.contains("pair accepted"); }));
    loop.settle();
    EXPECT_TRUE(log.contains("Veilvox: stick: I (1234) vvx: button pressed"));
    EXPECT_FALSE(log.contains("battery"));
    EXPECT_FALSE(log.contains("button held"));
    EXPECT_TRUE(log.contains("Veilvox: stick: secure: pair accepted"));
}

TEST_F(AccessoryUSBTest, AStalledStickGetsControlFramesWholeAndAudioWholeOrNotAtAll) {
    open();
    attach();
    loop.advance(1500 * kMs);
    // While the stick is not reading, the port fills up. 400 audio packets of 1000 bytes each are
    // offered, each tagged with the low byte of i in its first byte.
    stick->stallReading(true);
    Bytes big(1000);
    for (int i = 0; i < 400; ++i) {
        big[0] = static_cast<std::uint8_t>(i);
        link->sendAudio(big);
    }
    link->send(Command::brightness, Bytes{55});
    link->send(Command::macState, Bytes{3, 0});
    // Records are cleared before reading resumes, so only what comes through after the stall is
    // counted.
    stick->clearReceived();
    stick->stallReading(false);
    // The commands queue behind the audio that went out, so once they are in, all of it is.
    ASSERT_TRUE(waitFor([&] { return stick->count(Frame::command) == 2; }));
    std::vector<Bytes> commands;
    std::size_t audioFrames = 0;
    for (const auto& r : stick->received()) {
        if (r.code == Frame::command) commands.push_back(r.payload);
        if (r.code == Frame::audio) {
            ++audioFrames;
            // Every audio frame that arrives is complete. A packet is either sent whole or
            // dropped, never cut short.
            EXPECT_EQ(r.payload.size(), 1000u);
        }
    }
    EXPECT_EQ(commands, (std::vector<Bytes>{{0x42, 55}, {0x40, 3, 0}}));
    EXPECT_GT(audioFrames, 0u);
    EXPECT_LT(audioFrames, 400u) << "the port filled up, so some packets were dropped";
    EXPECT_EQ(stick->strayBytes(), 0u) << "no frame went out in part";
}

TEST(PortAccess, AdviceForErrorsTheUserCanFixSaidOnce) {
    // Only errors the user can fix get advice: EACCES points to the dialout group and EBUSY to
    // another program. ENOENT yields an empty string.
    EXPECT_NE(portAccessAdvice("/dev/ttyUSB0", EACCES).find("dialout"), std::string::npos);
    EXPECT_NE(portAccessAdvice("/dev/ttyUSB0", EBUSY).find("another program"), std::string::npos);
    EXPECT_EQ(portAccessAdvice("/dev/ttyUSB0", ENOENT), "");

    platform::LogCapture log;
    PortAccessNotice notice;
    // The repeated EACCES is not logged again. EBUSY differs and is logged, and after clear() the
    // same EBUSY is logged anew, which makes three lines in all.
    notice.report("/dev/ttyUSB0", EACCES);
    notice.report("/dev/ttyUSB0", EACCES);
    notice.report("/dev/ttyUSB0", EBUSY);
    notice.clear();
    notice.report("/dev/ttyUSB0", EBUSY);
    auto all = log.lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].rfind("Veilvox: ", 0), 0u);
}

TEST(PortAccess, TheNoticeKeepsTheRefusalUntilThePortOpens) {
    platform::LogCapture log;
    PortAccessNotice notice;
    notice.report("/dev/ttyUSB0", EACCES);
    EXPECT_EQ(notice.refusal(), (PortRefusal{"/dev/ttyUSB0", EACCES}));
    // A later report with an error that has no advice replaces the kept refusal with none, not
    // with the earlier one.
    notice.report("/dev/ttyUSB0", ENOENT);
    EXPECT_EQ(notice.refusal(), std::nullopt) << "an error the user can't fix is no advice";
    notice.report("/dev/ttyUSB1", EBUSY);
    notice.clear();
    EXPECT_EQ(notice.refusal(), std::nullopt);
}

TEST(PortAccess, AdviceSaysWhatToDoWithACommandThatDoesIt) {
    struct Case {
        int error;
        std::vector<std::string> words; // in the body
        std::string command;
    };
    // For each error, the advice body must contain every listed word, and the suggested command
    // must match exactly: the rule installer for EACCES and fuser on the same port for EBUSY.
    const std::vector<Case> cases = {
        {EACCES,
         {"/dev/ttyUSB3", "60-veilvox-stick.rules", "plug it in again", "dialout",
          "log out and back in"},
         stickRuleInstallCommand()},
        {EBUSY, {"/dev/ttyUSB3", "Another program", "Close it"}, "fuser -v /dev/ttyUSB3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto advice = portAdvice({"/dev/ttyUSB3", c.error});
        EXPECT_FALSE(advice.headline.empty());
        for (const auto& word : c.words)
            EXPECT_NE(advice.body.find(word), std::string::npos) << word;
        EXPECT_EQ(advice.command, c.command);
    }
}

// The command the pane copies installs the very rule that ships, where udev reads rules, and
// makes udev apply it; the rule tags the stick for the seat's user.
TEST(PortAccess, TheRuleCommandInstallsTheShippedRule) {
    // VVX_STICK_RULE is the path of the shipped rule file. Its last line that is neither empty nor
    // a comment is taken as the rule.
    std::ifstream file(VVX_STICK_RULE);
    ASSERT_TRUE(file) << VVX_STICK_RULE;
    std::string line, rule;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') rule = line;
    EXPECT_EQ(rule, kStickRule);
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_NE(rule.find("ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\""),
              std::string::npos);
    // The command echoes that exact line into the rules directory through sudo tee, then reloads
    // and triggers udev, so a change to the shipped rule changes the command with it.
    EXPECT_EQ(stickRuleInstallCommand(),
              "echo '" + rule +
                  "' | sudo tee /etc/udev/rules.d/60-veilvox-stick.rules && sudo udevadm control "
                  "--reload-rules && sudo udevadm trigger");
}

} // namespace
} // namespace vvx::accessory
