// Round-trip latency of the engine's two ends on a private audio server: a click written into
// the microphone's pipe travels Microphone -> InputUnit -> ring -> OutputUnit -> "Veilvox_Feed"
// -> "Veilvox_Mic" and is timed when a recorder on the virtual mic reads it. The argument is
// the stream latency asked of the server (ms, 0: the backend's choice); the reported time is
// the median over repeated clicks.

#include "bench/ClickTimes.h"
#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "platform/Clock.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivatePulseServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace vvx;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000;
constexpr int clicks = 21;

bool warmUp(engine::OutputUnit& output, engine::SPSCRing& carried, engine::SPSCRing& heard) {
    std::vector<float> click(480, 0.0f);
    std::fill(click.begin(), click.begin() + 48, 0.9f);
    output.stampFirstArrival();
    carried.write(click);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    float block[1024];
    while (Clock::now() < deadline) {
        const auto n = heard.read(block, 1024);
        for (std::int64_t i = 0; i < n; ++i)
            if (std::fabs(block[i]) > 0.45f) return true;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void BM_RoundTripLatency(benchmark::State& state) {
    const std::int64_t latencyFrames = state.range(0) * static_cast<std::int64_t>(rate) / 1000;
    for (auto _ : state) {
        testing::PrivatePulseServer server;
        platform::PulseAudioSystem system(
            platform::PulseAudioSystem::Options{.server = server.address()});
        const auto mic = engine::AudioDevice::fromUID(system, "Microphone");
        const auto feed = engine::AudioDevice::fromUID(system, "Veilvox_Feed");
        const auto virtualMic = engine::AudioDevice::fromUID(system, "Veilvox_Mic");
        if (!mic || !feed || !virtualMic) {
            state.SkipWithError("the private server lacks its devices");
            return;
        }
        auto carried = std::make_shared<engine::SPSCRing>(1 << 16);
        auto heard = std::make_shared<engine::SPSCRing>(1 << 18);
        // Scheduled as the live path's streams, and the recorder as a meeting app's.
        constexpr auto realtime = platform::StreamPriority::realtime;
        engine::OutputUnit output(system, *feed, carried, latencyFrames,
                                  platform::SystemClock::instance(), realtime);
        engine::InputUnit input(system, *mic, carried, latencyFrames, realtime);
        engine::InputUnit recorder(system, *virtualMic, heard, latencyFrames, realtime);
        input.setOnWrite([&output] { output.stampFirstArrival(); });
        output.start();
        recorder.start();
        // An idle null sink starts with a long first block: play a click straight into the
        // ring until it comes back, so that the microphone's samples do not pile up behind it.
        if (!warmUp(output, *carried, *heard)) {
            state.SkipWithError("the warm-up click never came back");
            return;
        }
        testing::PipeFeeder feeder(server);
        input.start();
        if (!bench::timeClicks(state, feeder, *heard, clicks, std::chrono::milliseconds(100),
                               0.45f))
            return;
        state.counters["requested_ms"] = static_cast<double>(state.range(0));
        state.counters["underruns"] = static_cast<double>(output.underruns());
        state.counters["backlog_ms"] = static_cast<double>(carried->available()) / 48.0;
    }
}
BENCHMARK(BM_RoundTripLatency)
    ->Arg(0)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
