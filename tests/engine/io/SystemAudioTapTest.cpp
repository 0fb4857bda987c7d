/*
 * Tests the tap that records the mono monitor of a sound output into a ring. It runs against the
 * simulated audio system with a manual clock, so waiting costs no real time. Each test builds a
 * tap through the fixture's make, which passes the simulation or a wrapping system, an optional
 * sink to tap, the stream name, the exclusion flag, the clock and a sleep function that counts its
 * calls. The checks cover the stream request, the choice of sink, and the error text and cleanup
 * of each failed step. They also cover start, pause and close, dropped samples, and a reader
 * racing a second thread.
 */
#include "engine/io/SystemAudioTap.h"
#include "engine/EngineError.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/ForwardingAudioSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using vvx::testing::engineErrorOf;

using vvx::engine::AudioDevice;
using vvx::engine::EngineError;
using vvx::engine::SystemAudioTap;
using namespace vvx::platform;

namespace {

// Expected error texts, compared word for word with what the tap throws.
constexpr const char* ownSinkIsDefault =
    "echo cancellation: the sound output is Veilvox_Feed, Veilvox's own device; choose your "
    "speakers or headphones as the output";
constexpr const char* noSinkToPin = "echo cancellation: there is no sound output; choose your "
                                    "speakers or headphones as the output";
constexpr const char* didNotComeUp = "echo cancellation: tap device did not come up";

// Only uid, name, two output channels, rate and transport are set; every other field keeps its
// default.
AudioDeviceInfo sinkInfo(std::string uid, std::string name, double rate, Transport transport) {
    AudioDeviceInfo info;
    info.uid = std::move(uid);
    info.name = std::move(name);
    info.outputChannels = 2;
    info.sampleRate = rate;
    info.transport = transport;
    return info;
}

// Forwards to the simulation, but every record stream it opens has already failed, as when the
// server drops a stream before it is ready.
class DeadStreams final : public vvx::testing::ForwardingAudioSystem {
  public:
    explicit DeadStreams(SimulatedAudioSystem& inner) : ForwardingAudioSystem(inner), sim_(inner) {}
    OpenedStream openStream(const StreamRequest& request, StreamCallbacks callbacks) override {
        auto opened = ForwardingAudioSystem::openStream(request, std::move(callbacks));
        // Fails the stream the simulation has just opened, before the tap gets it back, so the
        // tap's wait for readiness runs until it gives up.
        if (opened.stream) sim_.lastStream()->fail(SimulatedAudioSystem::streamKilled);
        return opened;
    }

  private:
    SimulatedAudioSystem& sim_;
};

class SystemAudioTapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        speakers =
            sim.addDevice(sinkInfo("alsa_output.pci-0000_00_1f.3.analog-stereo",
                                   "Built-in Audio Analog Stereo", 48000, Transport::builtIn));
        feed = sim.addDevice(
            sinkInfo("Veilvox_Feed", "Veilvox_Feed", 48000, Transport::virtualDevice));
        sim.setDefault(Direction::output, speakers);
    }

    // Uses sim unless another system is given. The sleep callback advances the manual clock by the
    // requested nanoseconds, so a readiness wait ends at once in real time while sleeps records
    // how many waits were made.
    std::unique_ptr<SystemAudioTap> make(bool excludeSelf,
                                         std::optional<AudioDevice> sinkToTap = {},
                                         AudioSystem* system = nullptr) {
        return std::make_unique<SystemAudioTap>(system ? *system : sim, sinkToTap,
                                                "Veilvox echo reference", excludeSelf, clock,
                                                [this](std::int64_t nanos) {
                                                    ++sleeps;
                                                    clock.advance(nanos);
                                                });
    }

    SimulatedAudioSystem sim;
    ManualExecutor clock;
    int sleeps = 0;
    std::uint32_t speakers = 0;
    std::uint32_t feed = 0;
};

} // namespace

TEST_F(SystemAudioTapTest, TapsTheDefaultSinksMonitorInMonoIntoATwoSecondRing) {
    auto tap = make(true);
    EXPECT_EQ(tap->sampleRate(), 48000);
    // Two seconds at 48000 Hz is 96000 samples; the expected capacity 131072 is the next power of
    // two above that.
    EXPECT_EQ(tap->ring().capacity(), 131072);
    EXPECT_EQ(tap->sinkId(), speakers) << "an excluding tap is pinned to its sink";
    EXPECT_FALSE(tap->sinkToTap().has_value());

    // The tap opens its stream in the constructor: an input stream on the sink's monitor, one
    // channel at the sink's 48000 Hz, with 960 frames being 20 ms at that rate.
    auto* stream = sim.lastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->request().direction, Direction::input);
    EXPECT_TRUE(stream->request().monitor);
    EXPECT_EQ(stream->request().deviceId, speakers);
    EXPECT_EQ(stream->request().channels, 1);
    EXPECT_EQ(stream->request().sampleRate, 48000);
    EXPECT_EQ(stream->request().name, "Veilvox echo reference");
    EXPECT_EQ(stream->request().latencyFrames, 960) << "20 ms blocks unless asked otherwise";
    EXPECT_FALSE(stream->isStarted()) << "made, not started";
    // sleeps stays 0: construction did not have to wait for the stream.
    EXPECT_EQ(sleeps, 0);

    tap->start();
    std::vector<float> played(300);
    for (std::size_t i = 0; i < played.size(); ++i)
        played[i] = float(i) / 300.f;
    ASSERT_TRUE(stream->pushInput(played));

    // The -7 fill shows that read writes only the 300 samples it reports and leaves the rest of
    // the buffer alone.
    std::vector<float> out(1024, -7.f);
    EXPECT_EQ(tap->read(out), 300);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 300), played);
    for (std::size_t i = 300; i < out.size(); ++i)
        ASSERT_EQ(out[i], -7.f) << i;
    // The first read drained the ring, so a second read finds nothing.
    EXPECT_EQ(tap->read(out), 0);
}

TEST_F(SystemAudioTapTest, ChoosesTheSinkByClockDeviceAndExclusion) {
    struct Case {
        const char* what;
        bool excludeSelf;
        std::optional<std::uint32_t> sinkToTap;
        std::uint32_t requestedSink; // 0: follows the default sink
    };
    // 999 is an id that no device in the simulation has.
    const std::uint32_t missing = 999;
    const Case cases[] = {
        {"voice check follows the default sink", false, std::nullopt, 0},
        {"clocked by the speakers", true, speakers, speakers},
        {"clocked by the speakers, not excluding", false, speakers, speakers},
        {"our own sink is tapped only when we need not be left out", false, feed, feed},
        {"a sink that is gone: excluding pins the default", true, missing, speakers},
        {"a sink that is gone: otherwise follow the default", false, missing, 0},
    };
    for (const auto& c : cases) {
        std::optional<AudioDevice> sinkToTap;
        if (c.sinkToTap) sinkToTap = AudioDevice::fromId(sim, *c.sinkToTap);
        // For the missing cases the id is overwritten with 999, so the tap is handed a sink the
        // simulation does not know.
        if (c.sinkToTap == missing) sinkToTap->id = missing;
        auto tap = make(c.excludeSelf, sinkToTap);
        EXPECT_EQ(sim.lastStream()->request().deviceId, c.requestedSink) << c.what;
        EXPECT_EQ(tap->sinkId(), c.requestedSink) << c.what;
        // sinkToTap must come back exactly as given, even when that sink is gone and the tap was
        // pinned elsewhere.
        EXPECT_EQ(tap->sinkToTap(), c.sinkToTap) << c.what;
    }
}

TEST_F(SystemAudioTapTest, EveryFailedStepSaysWhichAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        bool excludeSelf;
        std::function<void(SimulatedAudioSystem&, std::uint32_t speakers, std::uint32_t feed,
                           std::optional<AudioDevice>& sinkToTap)>
            arrange;
        std::string message;
    };
    // dead wraps the same simulation, so streams it opens show up in sim.liveStreamCount.
    DeadStreams dead(sim);
    // The two cases that clear the default differ only in excludeSelf: an excluding tap must pin a
    // sink and reports that there is none, while a following tap reports that its device did not
    // come up.
    const Case cases[] = {
        {"our own sink is the default", true,
         [](auto& s, auto, auto f, auto&) { s.setDefault(Direction::output, f); },
         ownSinkIsDefault},
        {"our own sink as the sink to tap", true,
         [](auto& s, auto, auto f, auto& sinkToTap) { sinkToTap = AudioDevice::fromId(s, f); },
         ownSinkIsDefault},
        {"no default sink to pin", true,
         [](auto& s, auto, auto, auto&) { s.setDefault(Direction::output, std::nullopt); },
         noSinkToPin},
        {"no sink at all", false,
         [](auto& s, auto, auto, auto&) { s.setDefault(Direction::output, std::nullopt); },
         didNotComeUp},
        {"server gone", false, [](auto& s, auto, auto, auto&) { s.loseServer(); }, didNotComeUp},
        {"sink without a usable rate", true,
         [](auto& s, auto sp, auto, auto&) {
             auto info = *s.device(sp);
             info.sampleRate = 0;
             s.updateDevice(info);
         },
         "echo cancellation: unexpected tap format"},
        {"server refuses the monitor stream", true,
         [](auto& s, auto, auto, auto&) { s.failNextOpenStream("connect", -5); },
         "create process tap failed: No such entity (-5)"},
    };
    for (const auto& c : cases) {
        // Runs SetUp again so speakers and feed name newly added devices, with speakers as the
        // default, undoing a previous case's change to the default or to the speakers' rate.
        SetUp();
        std::optional<AudioDevice> sinkToTap;
        c.arrange(sim, speakers, feed, sinkToTap);
        EXPECT_EQ(engineErrorOf([&] { make(c.excludeSelf, sinkToTap); }), c.message) << c.what;
        // Every failure must leave no stream open in the simulation.
        EXPECT_EQ(sim.liveStreamCount(), 0u) << c.what;
        // Brings the server back after the server gone case so later cases can reach it.
        sim.restoreServer();
    }

    // A stream that never becomes ready: polled every 20 ms for two seconds of the monotonic
    // clock, then released.
    const auto before = clock.nowNanos();
    EXPECT_EQ(engineErrorOf([&] { make(true, {}, &dead); }), didNotComeUp);
    // Polling every 20 ms over two seconds gives 2000 / 20 = 100 sleeps, which advance the manual
    // clock by exactly 2,000,000,000 ns.
    EXPECT_EQ(sleeps, 100);
    EXPECT_EQ(clock.nowNanos() - before, 2'000'000'000);
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}

TEST_F(SystemAudioTapTest, FailedStartKeepsTheTapUntilItIsDropped) {
    auto tap = make(true);
    // The failure applies only to the next start, so the second start below succeeds on the same
    // stream.
    sim.failNextStart(-3);
    EXPECT_EQ(engineErrorOf([&] { tap->start(); }), "start tap failed: Invalid argument (-3)");
    EXPECT_TRUE(tap->isOpen());
    // A failed start keeps the stream; it is released only when the tap is destroyed at reset.
    EXPECT_EQ(sim.liveStreamCount(), 1u);
    tap->start();
    EXPECT_TRUE(sim.lastStream()->isStarted());
    tap.reset();
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}

TEST_F(SystemAudioTapTest, PauseKeepsWhatWasTappedAndCloseIsFinal) {
    auto tap = make(false);
    auto* stream = sim.lastStream();
    tap->start();
    ASSERT_TRUE(stream->pushInput(std::vector<float>(480, 0.25f)));
    tap->pause();
    EXPECT_FALSE(stream->pushInput(std::vector<float>(480, 0.5f))) << "paused: nothing arrives";
    tap->start();
    ASSERT_TRUE(stream->pushInput(std::vector<float>(160, 0.75f)));
    // 480 samples before the pause plus 160 after it make 640; the 480 pushed while paused never
    // reached the ring.
    EXPECT_EQ(tap->ring().available(), 640);

    tap->close();
    // Closing twice is allowed.
    tap->close();
    EXPECT_FALSE(tap->isOpen());
    EXPECT_EQ(sim.liveStreamCount(), 0u);
    std::vector<float> out(1000);
    EXPECT_EQ(tap->read(out), 640) << "what was tapped stays readable";
    // out[479] is the last sample of the first block and out[480] the first of the third, so
    // nothing from the paused push lies between them.
    EXPECT_EQ(out[479], 0.25f);
    EXPECT_EQ(out[480], 0.75f);
    // Once closed, the tap cannot be started again.
    EXPECT_THROW(tap->start(), EngineError);
}

TEST_F(SystemAudioTapTest, LostAudioAndAFullRingDropSamplesWithoutHarm) {
    auto tap = make(true);
    auto* stream = sim.lastStream();
    tap->start();
    // A block with no data (null, 512 frames) is accepted but adds nothing to the ring or the
    // frame clock.
    EXPECT_TRUE(stream->pushInput(nullptr, 512));
    EXPECT_EQ(tap->ring().available(), 0);
    EXPECT_EQ(tap->clock().frames(), 0);
    // 200000 samples exceed the 131072-sample ring, so the excess is dropped and the clock counts
    // only the 131072 the ring took.
    EXPECT_TRUE(stream->pushInput(std::vector<float>(200000, 0.1f)));
    EXPECT_EQ(tap->ring().available(), tap->ring().capacity());
    EXPECT_EQ(tap->clock().frames(), tap->ring().capacity()) << "counts what the ring took";
}

TEST_F(SystemAudioTapTest, ReaderKeepsUpWithTheServerThreadWithoutLosingOrder) {
    auto tap = make(true);
    auto* stream = sim.lastStream();
    tap->start();
    constexpr int blocks = 2000;
    constexpr int blockFrames = 96;
    std::thread server([&] {
        std::vector<float> block(blockFrames);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < blockFrames; ++i)
                block[i] = float(b * blockFrames + i);
            // The server thread waits until the ring has room for a whole block, so no sample is
            // dropped and the reader must see every value.
            while (tap->ring().capacity() - tap->ring().available() < blockFrames) {
                std::this_thread::yield();
            }
            stream->pushInput(block);
        }
    });
    std::vector<float> out(1000);
    // Values run from 0 to 191999 (2000 blocks of 96), all below 2^24, so each is exact as a float
    // and the equality checks hold.
    float expected = 0;
    while (expected < float(blocks * blockFrames)) {
        const auto got = tap->read(out);
        for (std::int64_t i = 0; i < got; ++i)
            ASSERT_EQ(out[i], expected++);
    }
    server.join();
}
