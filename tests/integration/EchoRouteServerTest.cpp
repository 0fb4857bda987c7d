// Echo cancellation of a live session follows where the computer's sound comes out, on a private
// audio server: loudspeakers on the machine's own sound chip, or headphones on USB.

#include "engine/io/AudioDevice.h"
#include "engine/session/LiveProtection.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "platform/Log.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace vvx::engine {
namespace {

// The session logs these lines when it turns echo cancellation on for speakers and when it pauses
// it for headphones; the tests count exact matches.
const std::string on = "LiveProtection: echo cancellation on (speaker output)";
const std::string paused = "LiveProtection: echo cancellation paused (headphones)";

class EchoRouteServerTest : public testing::PrivateServerTest {
  protected:
    // Two 48000 Hz null sinks that differ in bus and form factor: a PCI sound device standing for
    // built-in speakers and a USB one marked as headphones. Each test picks the default itself.
    void SetUp() override {
        server.pactl({"load-module", "module-null-sink", "sink_name=DeskSpeakers", "rate=48000",
                      "sink_properties=\"device.description='Desk speakers' device.bus=pci "
                      "device.class=sound\""});
        server.pactl({"load-module", "module-null-sink", "sink_name=Headphones", "rate=48000",
                      "sink_properties=\"device.description=Headphones device.bus=usb "
                      "device.form_factor=headphones device.class=sound\""});
    }

    // A session from the microphone to the feed through a FrameStage built from kDefaultBounds and
    // 0.0f, with echo cancellation requested.
    LiveProtection::Options options() {
        LiveProtection::Options o;
        o.protector = std::make_shared<FrameStage>(kDefaultBounds, 0.0f);
        o.inputDevice = device("Microphone");
        o.outputDevice = device("Veilvox_Feed");
        o.echoCancellation = true;
        return o;
    }
    // Microphone frames the session has taken in; the pipe microphone delivers in real time.
    static std::int64_t heard(const LiveProtection& session) { return session.input()->framesIn(); }
    // Counts exact matches among the captured lines, so each switch of output shows as one more.
    static long count(const platform::LogCapture& log, const std::string& line) {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), line);
    }
};

TEST_F(EchoRouteServerTest, HeadphonesFromTheStartPauseNothing) {
    server.pactl({"set-default-sink", "Headphones"});
    platform::LogCapture log;
    testing::PipeFeeder microphone(server);
    LiveProtection session(system, options());
    session.start(false);
    const auto start = heard(session);
    // Two route checks' worth of microphone.
    ASSERT_TRUE(testing::waitFor([&] { return heard(session) >= start + 96000; }));
    session.stop();
    // The echo reference tap starts even though no canceller runs.
    EXPECT_TRUE(log.contains("LiveProtection: echo reference tap started at 48000 Hz"));
    EXPECT_EQ(count(log, paused), 0) << "no canceller ran, so none was paused";
    EXPECT_EQ(count(log, on), 0);
}

TEST_F(EchoRouteServerTest, SpeakersCancelFromTheStartAndTheCancellerFollowsTheOutput) {
    server.pactl({"set-default-sink", "DeskSpeakers"});
    platform::LogCapture log;
    testing::PipeFeeder microphone(server);
    LiveProtection session(system, options());
    session.start(false);
    // Speakers as the default from the start give exactly one "on" line.
    ASSERT_TRUE(testing::waitFor([&] { return count(log, on) == 1; }));

    // Each switch of the default sink moves the canceller: one pause on headphones, then a second
    // "on" line when the speakers return.
    server.pactl({"set-default-sink", "Headphones"});
    ASSERT_TRUE(testing::waitFor([&] { return count(log, paused) == 1; }));
    server.pactl({"set-default-sink", "DeskSpeakers"});
    ASSERT_TRUE(testing::waitFor([&] { return count(log, on) == 2; }));
    session.stop();
    // Exactly one pause over the whole run.
    EXPECT_EQ(count(log, paused), 1);
}

} // namespace
} // namespace vvx::engine
