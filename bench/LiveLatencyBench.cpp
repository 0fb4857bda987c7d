// Live protection and pass-through on a private audio server, end to end: a click written into
// the microphone's pipe is timed until a recorder on "Veilvox_Mic" hears it (median of repeated
// clicks), and the protector thread's CPU time per second of spoken audio at each protection
// level. Latency is measured at level 0, where the stage passes the click through unchanged;
// its processing, and so its delay, is the same at every level.

#include "bench/ClickTimes.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/StreamResampler.h"
#include "engine/session/LiveProtection.h"
#include "engine/session/PassThrough.h"
#include "engine/stage/FrameStage.h"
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
constexpr const char* bounds = "0:0.45,1000:1.2,2000:1.6";

struct Rig {
    testing::PrivatePulseServer server;
    platform::PulseAudioSystem system{
        platform::PulseAudioSystem::Options{.server = server.address()}};
    engine::AudioDevice mic = *engine::AudioDevice::fromUID(system, "Microphone");
    engine::AudioDevice feed = *engine::AudioDevice::fromUID(system, "Veilvox_Feed");
    std::shared_ptr<engine::SPSCRing> heard = std::make_shared<engine::SPSCRing>(1 << 18);
    engine::InputUnit recorder{system, *engine::AudioDevice::fromUID(system, "Veilvox_Mic"), heard};
};

// An idle null sink serves a new stream only after its current long block: let the path settle
// before the microphone starts to flow.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

void measureClicks(benchmark::State& state, Rig& rig) {
    testing::PipeFeeder feeder(rig.server);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bench::timeClicks(state, feeder, *rig.heard, clicks, std::chrono::milliseconds(150), 0.3f);
}

void BM_ProtectionLatency(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        engine::LiveProtection::Options options;
        options.protector = std::make_shared<engine::FrameStage>(bounds, 0.0f);
        options.inputDevice = rig.mic;
        options.outputDevice = rig.feed;
        engine::LiveProtection session(rig.system, options);
        rig.recorder.start();
        session.start();
        settle();
        measureClicks(state, rig);
        session.stop();
    }
}
BENCHMARK(BM_ProtectionLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PassThroughLatency(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        engine::PassThrough pass(rig.system, rig.mic, rig.feed, 20, 60);
        rig.recorder.start();
        pass.start();
        settle();
        measureClicks(state, rig);
        pass.stop();
    }
}
BENCHMARK(BM_PassThroughLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of the protector thread per second of audio, while it protects looped speech.
// Argument: the level in hundredths (82, 90, 100: Balanced, Strong, Very Strong).
void BM_ProtectorCpu(benchmark::State& state) {
    const float level = static_cast<float>(state.range(0)) / 100.0f;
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
        std::atomic<double> firstCpu{-1}, lastCpu{0};
        std::atomic<std::int64_t> samples{0};
        session.setOnInput([&](std::span<const float> block) {
            const double now = threadCpuSeconds();
            if (firstCpu.load() < 0) firstCpu = now;
            lastCpu = now;
            samples += static_cast<std::int64_t>(block.size());
        });
        rig.recorder.start();
        session.start();
        settle();
        {
            testing::PipeFeeder feeder(rig.server, speech);
            std::this_thread::sleep_for(std::chrono::seconds(6));
        }
        session.stop();
        const double audioSeconds = static_cast<double>(samples.load()) / 16000.0;
        const double cpu = lastCpu.load() - std::max(firstCpu.load(), 0.0);
        state.SetIterationTime(cpu / std::max(audioSeconds, 1e-9));
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / std::max(audioSeconds, 1e-9);
        state.counters["audio_s"] = audioSeconds;
    }
}
BENCHMARK(BM_ProtectorCpu)
    ->Arg(82)
    ->Arg(90)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
