// Turning the lock during a call, heard as the call hears it: a recorder on "Veilvox_Mic" while
// the router switches between protection and the plain voice. The voice reaches the recorder
// again within the session's warm-up (and at once on the way back), not seconds later.

#include "app/control/Router.h"
#include "tests/support/LockSwitchRun.h"
#include "tests/support/RouterServerFixture.h"

#include <gtest/gtest.h>

namespace vvx::control {
namespace {

using State = Router::State;

// What a switch may add to the warm-up before the voice is back at the recorder: the output's
// start delay (60 ms), the stage's lookahead, the resamplers, a fragment of input and one of
// the server's output, and a scheduler's worth of slack for a loaded machine.
constexpr double marginMs = 300;

class LockSwitchGapTest : public testing::RouterServerFixture {};

TEST_F(LockSwitchGapTest, TheVoiceComesBackWithinTheWarmUpAtEverySwitch) {
    Router::Request request;
    request.input = Source::from(system, device("Microphone"));
    request.sink = Source::feed(system);
    ASSERT_TRUE(request.sink);
    request.listening = true; // the recorder is the app that listens

    const auto run = testing::runLockSwitches(
        server, system, router, [&](State state) { return reached(state); }, request, {});
    ASSERT_EQ(run.failure, "") << ::testing::PrintToString(errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(run.heardClick) << "the recorder heard the click";
    ASSERT_EQ(run.firstAudioLines, run.switches.size() + 1) << ::testing::PrintToString(run.log);

    for (std::size_t k = 0; k < run.switches.size(); ++k) {
        const auto& made = run.switches[k];
        SCOPED_TRACE(::testing::Message() << "switch " << k + 1 << " to "
                                          << (made.protect ? "protection" : "pass-through")
                                          << ", started in " << made.startedMs << " ms");
        ASSERT_TRUE(made.heard) << "the recorder heard the switch";
        EXPECT_LE(made.heard->longestMs, (made.protect ? made.startedMs : 0) + marginMs);
        // The log's figure is what the recorder heard: from the click to the voice after the
        // silence the switch began. The clock's mapping onto the recording is off by the plain
        // voice's own delay (about 50 ms) and by what a busy machine adds to it; a log that
        // missed what the server held ahead would be off by seconds.
        ASSERT_TRUE(made.loggedMs);
        EXPECT_NEAR(*made.loggedMs, made.heard->backAfterMs, 200);
    }
}

} // namespace
} // namespace vvx::control
