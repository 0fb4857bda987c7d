// Live protection and pass-through on a private audio server, end to end: a click written into
// the microphone's pipe is timed until a recorder on "Veilvox_Mic" hears it (median of repeated
// clicks), and the protector thread's CPU time per second of spoken audio at each protection
// level. Latency is measured at level 0, where the stage passes the click through unchanged;
// its processing, and so its delay, is the same at every level.
//
// BM_LiveLatency reports, in one run, both totals against their goals and where the time goes:
//   server_ms: the audio server and the engine's two ends alone (microphone -> input unit ->
//     output unit -> "Veilvox_Mic"), with nothing held in between;
//   resamplers_ms: what the two resamplers of protection hold back (device rate to 16 kHz and
//     back, 10 ms pieces), timed in process;
//   stage_ms: what the reshaping stage holds back (its window and lookahead, 10 ms blocks);
//   ring_ms: the output ring's average fill while the path runs (the start delay's share);
//   other_ms: the rest (the microphone's fragments meeting the worker, scheduling);
//   passthrough_over_server_ms: what pass-through adds to the bare path, both timed clicks (its
//     ring's fill is reported too, but the output unit empties it in the server's bursts, so a
//     click waits less than the average fill and the fill is no share of the total);
//   protection_in_ms, protection_stage_ms, protection_out_ms: the same round trip split where
//     the click enters and leaves the stage, timed live: the way in (server, input unit, input
//     ring, first resampler), the stage (its window and lookahead, met in the worker's passes),
//     the way out (second resampler, output ring, output unit, server).
//
// BM_ProtectorCpuWakeFloor: what the protector's 100 wake-ups a second cost by themselves, the
// floor under BM_ProtectorCpu on the machine at hand.

#include "bench/ClickTimes.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "engine/io/StreamResampler.h"
#include "engine/session/LiveProtection.h"
#include "engine/session/PassThrough.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "platform/Clock.h"
#include "platform/Wakeup.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivatePulseServer.h"
#include "tools/lib/Speech.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace vvx;

constexpr int clicks = 15;
constexpr std::string_view bounds = engine::kDefaultBounds;

constexpr std::int64_t recorderLatencyFrames = 960;

struct Rig {
    testing::PrivatePulseServer server;
    platform::PulseAudioSystem system{
        platform::PulseAudioSystem::Options{.server = server.address()}};
    engine::AudioDevice mic = *engine::AudioDevice::fromUID(system, "Microphone");
    engine::AudioDevice feed = *engine::AudioDevice::fromUID(system, "Veilvox_Feed");
    std::shared_ptr<engine::SPSCRing> heard = std::make_shared<engine::SPSCRing>(1 << 18);
    // The app that records "Veilvox_Mic" chooses its own buffering: fixed here at 20 ms, so that
    // only the engine's own choices move the figures.
    engine::InputUnit recorder{system, *engine::AudioDevice::fromUID(system, "Veilvox_Mic"), heard,
                               recorderLatencyFrames};
};

// An idle null sink serves a new stream only after its current long block: let the path settle
// before the microphone starts to flow.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

constexpr double protectionGoalMs = 100;
constexpr double passThroughGoalMs = 35;

// The average fill of a ring, in ms, sampled while a path runs.
double averageFillMs(const engine::SPSCRing& ring, double rate) {
    double sum = 0;
    for (int i = 0; i < 40; ++i) {
        sum += static_cast<double>(ring.available()) / rate * 1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    return sum / 40;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One path's clicks, as medians in ms, and the average fill of its output ring, taken while the
// microphone still flows: once it falls silent the ring drains and its fill says nothing.
// With a session, each click is also stamped where it enters the stage (its 16 kHz block) and
// where it leaves it, which splits the round trip into the way in (server, input unit, input
// ring, first resampler), the stage, and the way out (second resampler, output ring, output
// unit, server).
struct PathTimes {
    double total = -1, ringMs = 0;
    double in = -1, stage = -1, out = -1;
};

PathTimes timePath(Rig& rig, const engine::SPSCRing& ring,
                   engine::LiveProtection* session = nullptr) {
    std::atomic<std::int64_t> entered{0}, left{0};
    if (session) {
        const auto mark = [](std::atomic<std::int64_t>& at, std::span<const float> block) {
            if (at.load() == 0 &&
                std::any_of(block.begin(), block.end(), [](float v) { return v > 0.3f; }))
                at = platform::monotonicNanos();
        };
        session->setOnInput([&, mark](std::span<const float> block) { mark(entered, block); });
        session->setOnProtected([&, mark](std::span<const float> block) { mark(left, block); });
    }
    rig.recorder.start();
    if (session) session->start();
    settle();
    testing::PipeFeeder feeder(rig.server);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> total, in, stage, out;
    for (int i = 0; i < clicks; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        entered = 0;
        left = 0;
        const auto nanos = testing::timeOneClick(feeder, *rig.heard, 0.3f);
        if (nanos < 0) continue;
        total.push_back(static_cast<double>(nanos) / 1e6);
        if (entered == 0 || left == 0) continue;
        const std::int64_t written = feeder.clickWrittenAt();
        in.push_back(static_cast<double>(entered - written) / 1e6);
        stage.push_back(static_cast<double>(left - entered) / 1e6);
        out.push_back(static_cast<double>(written + nanos - left) / 1e6);
    }
    return {median(total), averageFillMs(ring, rig.feed.sampleRate), median(in), median(stage),
            median(out)};
}

// A 1 ms click of 0.9 through a converter fed in pieces: the time from the end of the piece
// that carried the click's start to the end of the piece after which the converted click
// crosses half its height, averaged over where in its piece the click starts.
template <typename Make> double clickHoldBackMs(Make make, double rate, std::size_t piece) {
    constexpr int offsets = 8;
    double sum = 0;
    for (int k = 0; k < offsets; ++k) {
        auto convert = make();
        std::vector<float> in(static_cast<std::size_t>(rate), 0.0f);
        const std::size_t at = in.size() / 2 + piece * static_cast<std::size_t>(k) / offsets;
        std::fill_n(in.begin() + static_cast<std::ptrdiff_t>(at),
                    static_cast<std::size_t>(rate / 1000), 0.9f);
        const std::size_t carrier = at / piece;
        for (std::size_t p = 0; (p + 1) * piece <= in.size(); ++p) {
            const auto out = convert(std::span(in).subspan(p * piece, piece));
            if (std::any_of(out.begin(), out.end(), [](float v) { return v > 0.45f; })) {
                sum += static_cast<double>(p - carrier) * static_cast<double>(piece) / rate * 1000;
                break;
            }
        }
    }
    return sum / offsets;
}

double resamplersMs(double deviceRate) {
    const auto through = [](double from, double to) {
        return clickHoldBackMs(
            [from, to] {
                return [r = std::make_shared<engine::StreamResampler>(
                            from, to, engine::StreamResampler::Phase::minimum)](
                           std::span<const float> piece) { return r->process(piece); };
            },
            from, static_cast<std::size_t>(from / 100));
    };
    return through(deviceRate, 16000) + through(16000, deviceRate);
}

double stageMs() {
    return clickHoldBackMs(
        [] {
            return [s = std::make_shared<engine::FrameStage>(bounds, 0.0f)](
                       std::span<const float> block) { return s->process(block); };
        },
        16000, 160);
}

void BM_LiveLatency(benchmark::State& state) {
    for (auto _ : state) {
        PathTimes server, protection, passThrough;
        double underruns = 0;
        {
            Rig rig;
            auto carried = std::make_shared<engine::SPSCRing>(1 << 16);
            engine::OutputUnit output(rig.system, rig.feed, carried);
            engine::InputUnit input(rig.system, rig.mic, carried);
            output.setStartDelayNanos(0);
            input.setOnWrite([&output] { output.stampFirstArrival(); });
            output.start();
            input.start();
            server = timePath(rig, *carried);
            input.stop();
            output.stop();
        }
        {
            Rig rig;
            engine::LiveProtection::Options options;
            options.protector = std::make_shared<engine::FrameStage>(bounds, 0.0f);
            options.inputDevice = rig.mic;
            options.outputDevice = rig.feed;
            engine::LiveProtection session(rig.system, options);
            protection = timePath(rig, session.output().ring(), &session);
            underruns = static_cast<double>(session.output().underruns());
            session.stop();
        }
        {
            Rig rig;
            engine::PassThrough pass(rig.system, rig.mic, rig.feed, 20, 60);
            pass.start();
            passThrough = timePath(rig, pass.output().ring());
            pass.stop();
        }
        if (server.total < 0 || protection.total < 0 || passThrough.total < 0) {
            state.SkipWithError("a click did not come back");
            return;
        }
        const double serverMs = server.total - server.ringMs;
        const double resamplers = resamplersMs(testing::PrivatePulseServer::micRate);
        const double stage = stageMs();
        state.SetIterationTime(protection.total / 1e3);
        state.counters["protection_ms"] = protection.total;
        state.counters["protection_goal_ms"] = protectionGoalMs;
        state.counters["passthrough_ms"] = passThrough.total;
        state.counters["passthrough_goal_ms"] = passThroughGoalMs;
        state.counters["server_ms"] = serverMs;
        state.counters["resamplers_ms"] = resamplers;
        state.counters["stage_ms"] = stage;
        state.counters["protection_ring_ms"] = protection.ringMs;
        state.counters["protection_other_ms"] =
            protection.total - serverMs - resamplers - stage - protection.ringMs;
        state.counters["protection_in_ms"] = protection.in;
        state.counters["protection_stage_ms"] = protection.stage;
        state.counters["protection_out_ms"] = protection.out;
        state.counters["protection_underruns"] = underruns;
        state.counters["passthrough_ring_ms"] = passThrough.ringMs;
        state.counters["passthrough_over_server_ms"] = passThrough.total - server.total;
    }
}
BENCHMARK(BM_LiveLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of the protector thread per second of audio, while it protects looped speech.
// Argument: the protection level (0, 1, 2: Balanced, Strong, Very Strong).
void BM_ProtectorCpu(benchmark::State& state) {
    const float level = engine::stageStrength(static_cast<engine::ProtectionLevel>(state.range(0)));
    engine::StreamResampler up(16000, 48000);
    const auto speech =
        up.process(tools::speak("en", "The quarterly figures are due before Friday, "
                                      "and the recovery tests follow next week"));
    for (auto _ : state) {
        Rig rig;
        engine::LiveProtection::Options options;
        options.protector = std::make_shared<engine::FrameStage>(bounds, level);
        options.inputDevice = rig.mic;
        options.outputDevice = rig.feed;
        engine::LiveProtection session(rig.system, options);
        // The thread's clock is a system call: read at every block, it would be a good part of
        // what it measures. Read every 50th block; the audio between the first and the last
        // reading is what the CPU time is set against.
        constexpr std::int64_t readEvery = 50;
        std::atomic<double> firstCpu{-1}, lastCpu{0};
        std::atomic<std::int64_t> samples{0}, blocks{0}, firstSamples{0}, lastSamples{0};
        session.setOnInput([&](std::span<const float> block) {
            if (blocks.load() % readEvery == 0) {
                const double now = threadCpuSeconds();
                if (firstCpu.load() < 0) {
                    firstCpu = now;
                    firstSamples = samples.load();
                } else {
                    lastCpu = now;
                    lastSamples = samples.load();
                }
            }
            samples += static_cast<std::int64_t>(block.size());
            ++blocks;
        });
        rig.recorder.start();
        session.start();
        settle();
        {
            testing::PipeFeeder feeder(rig.server, speech);
            std::this_thread::sleep_for(std::chrono::seconds(6));
        }
        session.stop();
        const double audioSeconds =
            static_cast<double>(lastSamples.load() - firstSamples.load()) / 16000.0;
        const double cpu = lastCpu.load() - std::max(firstCpu.load(), 0.0);
        state.SetIterationTime(cpu / std::max(audioSeconds, 1e-9));
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / std::max(audioSeconds, 1e-9);
        state.counters["audio_s"] = audioSeconds;
        state.counters["blocks_per_audio_s"] =
            static_cast<double>(blocks.load()) /
            std::max(static_cast<double>(samples.load()) / 16000.0, 1e-9);
    }
}
BENCHMARK(BM_ProtectorCpu)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor under the protector's figure: a thread that does nothing but sleep on a Wakeup and
// be woken every 10 ms, as the protector is by the microphone. Its CPU time per second is what
// the wake-ups alone cost on this machine (a context switch in and out, the futex calls).
void BM_ProtectorCpuWakeFloor(benchmark::State& state) {
    constexpr int wakes = 500;
    for (auto _ : state) {
        platform::Wakeup wakeup;
        std::atomic<bool> running{true};
        std::atomic<double> cpu{0};
        std::thread sleeper([&] {
            const double start = threadCpuSeconds();
            while (running.load())
                wakeup.wait(wakeup.ticket(), 50'000'000);
            cpu = threadCpuSeconds() - start;
        });
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < wakes; ++i) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            wakeup.notify();
        }
        running = false;
        wakeup.notify();
        sleeper.join();
        const double seconds = wakes / 100.0;
        state.SetIterationTime(cpu.load() / seconds);
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu.load() / seconds;
    }
}
BENCHMARK(BM_ProtectorCpuWakeFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
