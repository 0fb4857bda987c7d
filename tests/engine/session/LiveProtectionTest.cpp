/*
 * Tests LiveProtection end to end on a SimulatedAudioSystem with a StubStage as the protector.
 * Each test gets Options from the fixture, which adds an output device at the requested rate.
 * start runs the stage's warm-up before any stream starts; feed hands input to the protector
 * thread, which passes it through the stage into the output ring; and stop ends the streams, the
 * taps and the thread. Because processing happens on that thread, tests poll with waitFor instead
 * of expecting results right after feed. Echo tests drive taps, routes and dumps through the
 * simulator's default output and the VVX_ECHO_DUMP variable.
 */
#include "engine/session/LiveProtection.h"

#include "engine/EngineError.h"
#include "engine/echo/AutoGain.h"
#include "platform/Log.h"
#include "tests/engine/LiveStubs.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <thread>
#include <utility>

using vvx::testing::engineErrorOf;

using vvx::engine::EngineError;
using vvx::engine::LiveProtection;
using vvx::platform::SimulatedAudioSystem;
using vvx::testing::addDevice;
using vvx::testing::StubStage;
using vvx::testing::waitFor;

namespace {

class LiveProtectionTest : public ::testing::Test {
  protected:
    SimulatedAudioSystem sim;
    // Shared with each session; its use_count shows when the protector thread has let go of it.
    std::shared_ptr<StubStage> stage = std::make_shared<StubStage>();

    // Each call adds another output device named after its rate, with no input and two output
    // channels.
    LiveProtection::Options options(double outputRate = 16000) {
        LiveProtection::Options o;
        o.protector = stage;
        o.outputDevice =
            addDevice(sim, "Veilvox_Feed" + std::to_string(outputRate), outputRate, 0, 2);
        return o;
    }
    // The first stream the simulator opened, which in these tests is the session's output, opened
    // by its constructor.
    SimulatedAudioSystem::Stream& outputStream() { return *sim.streams().front(); }
};

// A ramp from 0 that restarts every 500 samples; with the default step, index 750 holds 0.25.
std::vector<float> ramp(std::size_t n, float step = 0.001f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = step * static_cast<float>(i % 500);
    return v;
}

// "normal", or "fifo:N" / "nice:N" with "(rtkit)" when RealtimeKit granted it. (No std::regex:
// GCC 12 warns inside it under the sanitizers.)
bool isSchedulingWord(std::string_view word) {
    // Examples: "fifo:20(rtkit)" leaves "20" after both strips and is accepted; "nice:-11" leaves
    // "11" after the sign and is accepted; "fifo:" leaves nothing and is refused.
    if (word == "normal") return true;
    if (!word.starts_with("fifo:") && !word.starts_with("nice:")) return false;
    word.remove_prefix(5);
    if (word.ends_with("(rtkit)")) word.remove_suffix(7);
    if (word.starts_with('-')) word.remove_prefix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

TEST_F(LiveProtectionTest, StartReturnsOnlyAfterTheWarmUp) {
    LiveProtection session(sim, options());
    stage->holdWarmUp();
    std::atomic<bool> returned{false};
    std::thread starter([&] {
        session.start();
        returned = true;
    });
    // Waiting here ensures start is inside the warm-up before the test checks that it has not
    // returned.
    stage->waitUntilInWarmUp();
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(outputStream().isStarted()) << "no unit starts before the stage is warm";
    stage->releaseWarmUp();
    starter.join();
    EXPECT_TRUE(session.ready());
    EXPECT_TRUE(outputStream().isStarted());
    session.stop();
    // stop also stops the output stream.
    EXPECT_FALSE(outputStream().isStarted());
}

TEST_F(LiveProtectionTest, NothingReachesTheOutputWhileTheStageBuffers) {
    // Returns nothing for every block, as a stage still filling its buffer would.
    stage->transform = [](std::span<const float>) { return std::vector<float>{}; };
    LiveProtection session(sim, options(48000));
    session.start();
    const auto input = ramp(4800);
    ASSERT_EQ(session.feed(input.data(), 4800), 4800);
    ASSERT_TRUE(waitFor([&] { return stage->seen.load() == 4800; }));
    EXPECT_EQ(session.output().ring().available(), 0);
    // firstArrival stays 0 while no processed sample has reached the ring.
    EXPECT_EQ(session.output().firstArrival(), 0);
    const auto played = outputStream().renderOutput(480);
    // With the ring empty, the device renders 480 frames of silence.
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.0f; }));
    session.stop();
}

// A silenced session only waits to be stopped once its successor runs: its protector ends at
// once and leaves the processor to the successor's warm-up, while the output and the capture stay
// connected, so neither the feed nor the microphone falls idle between the two.
TEST_F(LiveProtectionTest, SilencingEndsTheProtectorAndKeepsTheStreamsConnected) {
    auto o = options();
    o.inputDevice = addDevice(sim, "Microphone", 16000, 1, 0);
    LiveProtection session(sim, o);
    session.start();
    auto& output = outputStream();
    auto& capture = *sim.lastStream();
    // The capture is opened after the output, so lastStream returns it; the check confirms its
    // direction.
    ASSERT_TRUE(capture.request().direction == vvx::platform::Direction::input);
    const auto input = ramp(320);
    ASSERT_TRUE(capture.pushInput(input));
    ASSERT_TRUE(waitFor([&] { return stage->seen.load() == 320; }));

    session.silence();
    EXPECT_TRUE(capture.pushInput(input)) << "the capture stays connected";
    // Nothing to wait for: a protector still running takes the block on within milliseconds.
    EXPECT_FALSE(waitFor([&] { return stage->seen.load() > 320; }, std::chrono::milliseconds(300)))
        << "the protector went on after the session was silenced";
    // The output keeps running after silence, but it only renders zeros.
    EXPECT_TRUE(output.isStarted());
    const auto played = output.renderOutput(160);
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.0f; }));

    session.stop();
    EXPECT_FALSE(output.isStarted());
    EXPECT_FALSE(capture.isStarted());
}

TEST_F(LiveProtectionTest, UnityGainPassesStageOutputUnchangedAndOtherGainsAreSoftClipped) {
    for (float gainDB : {0.0f, 6.0f}) {
        auto o = options();
        o.gainDB = gainDB;
        std::vector<std::vector<float>> inputs, protectedBlocks;
        LiveProtection session(sim, o);
        session.setOnInput(
            [&](std::span<const float> b) { inputs.emplace_back(b.begin(), b.end()); });
        session.setOnProtected(
            [&](std::span<const float> b) { protectedBlocks.emplace_back(b.begin(), b.end()); });
        session.start();
        const auto input = ramp(1600);
        session.feed(input.data(), 1600);
        ASSERT_TRUE(waitFor([&] { return session.output().ring().available() == 1600; }));
        EXPECT_NE(session.output().firstArrival(), 0);
        std::vector<float> out(1600);
        session.output().ring().read(out.data(), 1600);
        session.stop();
        // 10^(6/20) ≈ 1.995 at 6 dB. At 0 dB the output must equal the input exactly, with no
        // softClip applied.
        const float gain = std::pow(10.0f, gainDB / 20.0f);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], gainDB == 0 ? input[i] : vvx::engine::softClip(gain * input[i])) << i;
        const auto total = [](const auto& blocks) {
            return std::accumulate(blocks.begin(), blocks.end(), std::size_t{0},
                                   [](std::size_t n, const auto& b) { return n + b.size(); });
        };
        // Each callback sees every sample exactly once: 1600 in and 1600 protected.
        EXPECT_EQ(total(inputs), 1600u);
        EXPECT_EQ(total(protectedBlocks), 1600u);
    }
}

TEST_F(LiveProtectionTest, OutputHighWaterMarkFollowsStartDelayAndStageLatency) {
    struct Case {
        double rate, prefillMs, highWaterMs;
        bool automatic;
        std::int64_t expected;
    };
    // Worked numbers: 5760 samples at 48 kHz and 5292 at 44.1 kHz are both 120 ms; 100 ms of
    // prefill raises the mark to 7680, or 160 ms; a manual 80 ms gives 3840, and a manual 0 stays
    // 0.
    for (auto c : {Case{48000, 0, 0, true, 5760}, Case{44100, 0, 0, true, 5292},
                   Case{48000, 100, 0, true, 7680}, Case{48000, 0, 0, false, 0},
                   Case{48000, 0, 80, false, 3840}}) {
        auto o = options(c.rate);
        o.prefillMs = c.prefillMs;
        o.highWaterMs = c.highWaterMs;
        o.autoHighWater = c.automatic;
        LiveProtection session(sim, o);
        EXPECT_EQ(session.output().highWater(), c.expected) << c.rate << " " << c.prefillMs;
        EXPECT_EQ(session.output().followsJitter(), c.automatic)
            << "below the automatic mark the output holds what the device's timing needs";
        // prefill is rate × ms / 1000, truncated; 100 ms at 48 kHz gives 4800.
        EXPECT_EQ(session.output().prefill(),
                  static_cast<std::int64_t>(c.rate * c.prefillMs / 1000));
        // The start delay is 60 ms in every case.
        EXPECT_EQ(session.output().startDelayNanos(), 60'000'000u);
    }
}

TEST_F(LiveProtectionTest, UnusableRatesAndUnitsAreRefusedAtConstruction) {
    // 0.5 Hz is positive yet still refused, along with zero, negative, NaN and infinite rates, for
    // both the output device and the input.
    for (double rate : {0.0, 0.5, -8000.0, std::nan(""), double{INFINITY}}) {
        auto noOutput = options();
        noOutput.outputDevice.sampleRate = rate;
        EXPECT_THROW(LiveProtection(sim, noOutput), EngineError) << rate;
        auto noInput = options();
        noInput.inputRate = rate;
        EXPECT_THROW(LiveProtection(sim, noInput), EngineError) << rate;
    }
    // A failed connect of the output stream during construction must throw with the server's error
    // text for -5 and leave no stream open.
    sim.failNextOpenStream("connect", -5);
    const auto error = engineErrorOf([&] { LiveProtection session(sim, options()); });
    EXPECT_TRUE(error.starts_with("set output device failed: No such entity (-5). ")) << error;
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}

TEST_F(LiveProtectionTest, FailedStartThrowsTheStepAndStopStillEndsEverything) {
    struct Case {
        bool failOutput; // else the input's device is gone by the time it starts
        const char* error;
    };
    for (const auto& c :
         {Case{true, "start output failed: Protocol error (-7). Check that the output device is "
                     "still connected."},
          Case{false, "start input failed: Entity killed (-12). Check that the microphone is "
                      "plugged in, or choose another one."}}) {
        auto o = options();
        o.inputDevice = addDevice(sim, std::string("mic-") + c.error, 16000, 1, 0);
        LiveProtection session(sim, o);
        // A -7 fails the output start; removing the microphone makes the input start fail with the
        // -12 in its message.
        if (c.failOutput)
            sim.failNextStart(-7);
        else
            sim.removeDevice(o.inputDevice->id);
        EXPECT_EQ(engineErrorOf([&] { session.start(); }), c.error);
        // The failed start leaves the worker running, so ready is still true.
        EXPECT_TRUE(session.ready()) << "the worker keeps running until stop";
        session.stop();
        // A second stop must be harmless, and afterwards no stream is left started.
        session.stop();
        for (auto* stream : sim.streams())
            EXPECT_FALSE(stream->isStarted()) << c.error;
    }
    LiveProtection neverStarted(sim, options());
    // stop on a session that never started must also return quietly.
    neverStarted.stop();
}

TEST_F(LiveProtectionTest, ProcessedSamplesThatDoNotFitTheOutputRingAreCounted) {
    // Every 160-sample block comes out as 300000 samples, more than the output ring holds.
    stage->transform = [](std::span<const float>) { return std::vector<float>(300000, 0.1f); };
    LiveProtection session(sim, options());
    session.start();
    const auto input = ramp(160);
    session.feed(input.data(), 160);
    const auto capacity = session.output().ring().capacity();
    // The overflow is counted: with a ring capacity C, outputDropped reaches 300000 − C while the
    // ring stays full.
    ASSERT_TRUE(waitFor([&] { return session.outputDropped() == 300000 - capacity; }));
    EXPECT_EQ(session.output().ring().available(), capacity);
    session.stop();
}

TEST_F(LiveProtectionTest, AWorkerThatNeverWarmsUpOrEndsDoesNotWedgeTheCaller) {
    auto o = options();
    // Both limits are 50 ms, so the held warm-up times out quickly.
    o.warmUpTimeoutNanos = 50'000'000;
    o.stopTimeoutNanos = 50'000'000;
    stage->holdWarmUp();
    vvx::platform::LogCapture log;
    {
        // std::exchange moves the options in and leaves o empty, so o no longer holds the stage;
        // otherwise use_count could never fall back to 1 below.
        LiveProtection session(sim, std::exchange(o, {}));
        EXPECT_EQ(engineErrorOf([&] { session.start(); }), "protector warm-up timed out");
        session.stop();
    }
    // stop waits only stopTimeoutNanos for the thread and logs when it gives up.
    EXPECT_TRUE(log.contains("LiveProtection: the protector thread did not end in time"));
    stage->releaseWarmUp(); // the thread that was let go ends by itself, releasing the session
    // Once released, the protector thread ends and drops its share of the stage, leaving the
    // fixture's pointer as the only owner.
    EXPECT_TRUE(waitFor([&] { return stage.use_count() == 1; }));
}

TEST_F(LiveProtectionTest, EchoReferenceThatCannotOpenIsLoggedAndBlocksPassThrough) {
    auto o = options();
    o.echoCancellation = true; // no default output: no tap
    vvx::platform::LogCapture log;
    LiveProtection session(sim, o);
    session.start();
    // A tap that cannot open is logged and not kept; the session goes on without it, and the 320
    // samples still reach the output.
    EXPECT_TRUE(log.contains("LiveProtection: echo cancellation off: "));
    EXPECT_EQ(session.echoTap(), nullptr);
    const auto input = ramp(320);
    session.feed(input.data(), 320);
    ASSERT_TRUE(waitFor([&] { return session.output().ring().available() == 320; }));
    session.stop();
}

TEST_F(LiveProtectionTest, StatusLineLabelsTheFinalLineOnly) {
    LiveProtection session(sim, options());
    const auto running = session.statusLine(false, 1.5);
    EXPECT_EQ(running.rfind("         1.5s  rounds=   0  steps=-  rtf=0.00  overruns=-  ane=-  "
                            "silent=-  skipped=-",
                            0),
              0u)
        << "counts the stage does not keep are not shown as zeros: " << running;
    EXPECT_NE(running.find("backlog=   0ms  buffer=   0ms  underruns=0  trimmed=0  in_overflows=0  "
                           "sched=normal"),
              std::string::npos)
        << running;
    // The final line begins with "final" and shows 12.25 s as 12.2s, with one decimal.
    EXPECT_EQ(session.statusLine(true, 12.25).rfind("final   12.2s", 0), 0u);

    // Every field in its place: the stage's counts as of its last block, the rings' fill and
    // the units' counters.
    stage->reported.rounds = 12;
    // rtfs holds two values, and the line below expects only the last one, 0.25.
    stage->reported.steps = 3;
    stage->reported.rtfs = {0.5, 0.25};
    stage->reported.overruns = 4;
    stage->reported.ane = 5;
    stage->reported.silent = 6;
    stage->reported.skipped = 7;
    session.start();
    session.stop();
    const auto backlog = ramp(800);
    // Fed after stop, the 800 samples wait in the input ring; at 16 kHz they make the 50 ms
    // backlog shown.
    session.feed(backlog.data(), 800);
    const std::string line = session.statusLine(false, 2.0);
    const std::string fields =
        "         2.0s  rounds=  12  steps=3  rtf=0.25  overruns=4  ane=5  silent=6  "
        "skipped=7  backlog=  50ms  buffer=   0ms  underruns=0  trimmed=0  in_overflows=0  sched=";
    // Everything up to "sched=" is fixed; only the scheduling word that follows varies.
    ASSERT_EQ(line.substr(0, fields.size()), fields);
    // What the protector thread got depends on the machine's permissions; it is said either way.
    EXPECT_TRUE(isSchedulingWord(line.substr(fields.size()))) << line;
}

TEST_F(LiveProtectionTest, EchoReferenceFollowsTheDefaultOutputUntilStopped) {
    using vvx::platform::Direction;
    // The two outputs run at different rates, so the log line shows which device the tap follows.
    const auto speakers = addDevice(sim, "Speakers", 48000, 0, 2);
    const auto headset = addDevice(sim, "Headset", 44100, 0, 2);
    sim.setDefault(Direction::output, speakers.id);
    // Returns the monitor stream on the given sink, or null when none is open.
    const auto tapStream = [&](std::uint32_t sink) -> SimulatedAudioSystem::Stream* {
        for (auto* s : sim.streams())
            if (s->request().monitor && s->request().deviceId == sink) return s;
        return nullptr;
    };
    auto o = options();
    o.echoCancellation = true;
    vvx::platform::LogCapture log;
    const auto listenersBefore = sim.listenerCount();
    {
        LiveProtection session(sim, o);
        session.start();
        const auto* first = session.echoTap().get();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(log.contains("LiveProtection: echo reference tap started at 48000 Hz"));
        ASSERT_NE(tapStream(speakers.id), nullptr);
        EXPECT_TRUE(tapStream(speakers.id)->isStarted());
        EXPECT_EQ(sim.listenerCount(), listenersBefore + 2) << "the default output, its sink";
        const auto input = ramp(320);
        session.feed(input.data(), 320); // the worker takes the tap on
        ASSERT_TRUE(waitFor([&] { return session.output().ring().available() == 320; }));

        const auto streamsBefore = sim.liveStreamCount();
        // Changing the default output makes the session open a new tap at the headset's 44100 Hz.
        sim.setDefault(Direction::output, headset.id);
        ASSERT_TRUE(waitFor([&] {
            return log.contains("LiveProtection: echo reference tap started at 44100 Hz");
        }));
        EXPECT_NE(session.echoTap().get(), first);
        const auto second = session.echoTap();

        // The idle worker takes the new tap on without waiting for input; the tap queue then
        // closes the old one, since closing joins a libpulse loop, which the protector must
        // never wait for. (Meanwhile only the server's count is safe to watch.)
        ASSERT_TRUE(waitFor([&] { return sim.liveStreamCount() == streamsBefore; }))
            << "the old tap was still open with no input coming";
        // The speakers' monitor stream is gone, and the headset's is open and running.
        EXPECT_EQ(tapStream(speakers.id), nullptr);
        ASSERT_NE(tapStream(headset.id), nullptr);
        EXPECT_TRUE(tapStream(headset.id)->isStarted());

        session.stop();
        EXPECT_FALSE(tapStream(headset.id)->isStarted());
        // stop removes both listeners, so changing the default afterwards opens no tap.
        EXPECT_EQ(sim.listenerCount(), listenersBefore);
        sim.setDefault(Direction::output, speakers.id);
        EXPECT_EQ(session.echoTap(), second) << "no tap opens once stopped";
    }
    // Destroying the session closes every stream it opened, the tap included.
    EXPECT_EQ(sim.liveStreamCount(), 0u) << "the session closes its tap";
}

// Asking the server for the route is a round trip: it happens on the tap queue, before the
// worker's first block and at every change of the default output, and the protector thread only
// reads the answer at its checks. The lines follow the canceller: made at the first block, not
// paused where nothing ran.
TEST_F(LiveProtectionTest, LoudspeakerRouteIsKnownAtTheFirstBlockAndFollowsTheDefaultOutput) {
    using vvx::platform::Direction;
    // Both outputs run at 48 kHz and differ only in transport; the log lines below show built-in
    // treated as speaker output and USB as headphones.
    vvx::platform::AudioDeviceInfo info;
    info.uid = info.name = "Built-in speakers";
    info.outputChannels = 2;
    info.sampleRate = 48000;
    info.transport = vvx::platform::Transport::builtIn;
    const auto speakers = sim.addDevice(info);
    info.uid = info.name = "Headset";
    info.transport = vvx::platform::Transport::usb;
    const auto headset = sim.addDevice(info);
    const auto count = [](const vvx::platform::LogCapture& log, const std::string& line) {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    const std::string on = "LiveProtection: echo cancellation on (speaker output)";
    const std::string paused = "LiveProtection: echo cancellation paused (headphones)";
    // One second of microphone at 16 kHz; its first 160 samples serve as a single first block.
    const auto second = ramp(16000);

    for (const bool startOnSpeakers : {true, false}) {
        sim.setDefault(Direction::output, startOnSpeakers ? speakers : headset);
        auto o = options();
        o.echoCancellation = true;
        vvx::platform::LogCapture log;
        LiveProtection session(sim, o);
        session.start();
        session.feed(second.data(), 160);
        // The route is asked again before the new tap opens.
        const auto renewed = [&] {
            // Both devices run at 48000 Hz, so a second "tap started" line means the tap reopened
            // after the default changed.
            return count(log, "LiveProtection: echo reference tap started at 48000 Hz") == 2;
        };
        if (startOnSpeakers) {
            ASSERT_TRUE(waitFor([&] { return count(log, on) == 1; })) << "at the first block";
            sim.setDefault(Direction::output, headset);
            ASSERT_TRUE(waitFor(renewed));
            session.feed(second.data(), 16000);
            // The route is checked again only after a further second of microphone, so the full
            // 16000 samples are fed.
            ASSERT_TRUE(waitFor([&] { return count(log, paused) == 1; }))
                << "one second of microphone later";
        } else {
            // On the headset no line is logged at the first block, so the test waits for output to
            // know that block was processed.
            ASSERT_TRUE(waitFor([&] { return session.output().ring().available() > 0; }));
            sim.setDefault(Direction::output, speakers);
            ASSERT_TRUE(waitFor(renewed));
            session.feed(second.data(), 16000);
            ASSERT_TRUE(waitFor([&] { return count(log, on) == 1; }));
        }
        session.stop();
        // Counted after stop: starting on speakers logs "on" exactly once; starting on the headset
        // never logs "paused".
        EXPECT_EQ(count(log, startOnSpeakers ? on : paused), startOnSpeakers ? 1 : 0)
            << "no line without a change of the canceller";
    }
}

TEST_F(LiveProtectionTest, EchoDumpFollowsItsVariableAndAMissingFolderOnlyMeansNoDump) {
    vvx::platform::AudioDeviceInfo info;
    info.uid = info.name = "Built-in speakers";
    info.outputChannels = 2;
    info.sampleRate = 48000;
    info.transport = vvx::platform::Transport::builtIn;
    sim.setDefault(vvx::platform::Direction::output, sim.addDevice(info));
    const vvx::testing::TempDir dir;
    // The first prefix lies in a folder that does not exist, the second directly in the temporary
    // directory.
    for (const auto& prefix : {dir / "missing" / "run", dir / "run"}) {
        // setenv overwrites any earlier value; unsetenv after each session keeps later sessions
        // and tests from dumping.
        ASSERT_EQ(setenv("VVX_ECHO_DUMP", prefix.c_str(), 1), 0);
        auto o = options();
        o.echoCancellation = true;
        LiveProtection session(sim, o);
        session.start();
        // The last stream is the echo tap's monitor on the built-in speakers, so the pushed
        // samples become the reference.
        ASSERT_TRUE(sim.lastStream()->request().monitor);
        sim.lastStream()->pushInput(std::vector<float>(4800, 0.1f)); // what the speakers play
        const auto input = ramp(320);
        session.feed(input.data(), 320);
        ASSERT_TRUE(waitFor([&] { return session.output().ring().available() == 320; }))
            << prefix << ": the canceller hands back both 10 ms frames";
        session.stop();
        unsetenv("VVX_ECHO_DUMP");
    }
    // The missing folder is not created, and that session still ran normally.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // Only the second run dumped: 320 microphone samples of four bytes each.
    EXPECT_EQ(std::filesystem::file_size(dir / "run.mic.f32"), 320u * 4u);

    // Without echo cancellation there is nothing to dump, and no file is made.
    ASSERT_EQ(setenv("VVX_ECHO_DUMP", (dir / "off").c_str(), 1), 0);
    {
        // A session with echo cancellation off, started and stopped while the variable is set.
        LiveProtection session(sim, options());
        session.start();
        session.stop();
    }
    unsetenv("VVX_ECHO_DUMP");
    EXPECT_FALSE(std::filesystem::exists(dir / "off.mic.f32"));
    // One eight-byte record of two int32 counts, so the 320 samples reached the dump as one block.
    EXPECT_EQ(std::filesystem::file_size(dir / "run.blocks.f32"), 8u);
}
