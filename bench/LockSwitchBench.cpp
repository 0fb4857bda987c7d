// Turning the lock during a call, as the call hears it: the router on a private audio server
// switches between protection and the plain voice while a recorder that asks for no particular
// latency (parec) records "Veilvox_Mic" and a spoken voice, over a faint noise floor that is never
// exactly zero, flows into the microphone. Each switch's gap is the run of digital silence the
// recorder heard where the switch happened; the timeline of the recording is set against the
// clock by a click passed through before the first switch.
//
// BM_LockSwitch counters, p50 and p95 of each:
//   protect_gap: the gap at a switch from pass-through to protection;
//   protect_warmup: what that switch took until the router said protection runs (the session's
//     warm-up, which blocks the router's queue);
//   protect_beyond: the gap minus that switch's warm-up;
//   passthrough_gap: the gap at a switch back to pass-through, which has no warm-up;
//   log_error: how far the logged "first audio" figure is from what the recorder heard.
// missed: switches whose silence the recorder did not show where expected.

#include "app/control/LiveRouterEngine.h"
#include "app/control/Router.h"
#include "app/control/Source.h"
#include "bench/Percentiles.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/RawFloats.h"
#include "tests/support/SwitchSilence.h"
#include "tests/support/SwitchTalker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vvx;
using State = control::Router::State;

constexpr double rate = 48000;
constexpr int cycles = 10; // each a switch to protection and one back
constexpr auto hold = std::chrono::milliseconds(1500);

// Runs the executor's tasks until the router publishes `wanted`; false after 20 s.
bool reach(platform::ManualExecutor& main, const std::vector<State>& states, State wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        main.runPending();
        if (!states.empty() && states.back() == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Switch {
    bool protect;
    std::int64_t at;
    double startedMs;
};

void BM_LockSwitch(benchmark::State& state) {
    for (auto _ : state) {
        testing::PrivatePulseServer server;
        platform::PulseAudioSystem system{
            platform::PulseAudioSystem::Options{.server = server.address()}};
        platform::ManualExecutor main;
        platform::SerialQueue background{"router-timing"};
        control::LiveRouterEngine engine{system};
        control::Router router{engine, main, platform::SystemClock::instance(), background};
        std::vector<State> states;
        router.setCallbacks({.onState = [&](State s) { states.push_back(s); },
                             .onEngineError = {},
                             .onMeasured = {},
                             .onOverload = {}});
        testing::PipeFeeder microphone(server, testing::switchTalker());

        const auto recording =
            std::filesystem::path(server.address().substr(5)).parent_path() / "call.raw";
        testing::ChildProcess recorder({"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le",
                                        "--channels=1", "--rate=48000", recording.string()},
                                       server.clientEnvironment());
        const auto mic = system.deviceIdForUID("Veilvox_Mic").value_or(0);
        while (!system.isRecordedByAnotherClient(mic).value_or(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        control::Router::Request request;
        request.input = control::Source::defaultInput(system);
        request.sink = control::Source::feed(system);
        request.listening = true;
        platform::LogCapture log;
        router.submit(request);
        if (!reach(main, states, State::passthrough)) {
            state.SkipWithError("the pass-through did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        microphone.click();
        while (microphone.clickWrittenAt() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t clickAt = microphone.clickWrittenAt();
        std::this_thread::sleep_for(hold);

        std::vector<Switch> switches;
        for (int i = 0; i < 2 * cycles; ++i) {
            request.protect = !request.protect;
            Switch made{request.protect, platform::monotonicNanos(), 0};
            router.submit(request);
            if (!reach(main, states, request.protect ? State::protecting : State::passthrough)) {
                state.SkipWithError("a switch did not finish");
                return;
            }
            made.startedMs = static_cast<double>(platform::monotonicNanos() - made.at) / 1e6;
            switches.push_back(made);
            std::this_thread::sleep_for(hold);
        }
        // The router keeps the microphone recorded until the feeder is gone: a pipe nobody
        // reads would block it.
        recorder.stop();

        const auto heard = testing::readFloats(recording);
        const auto clickIndex = static_cast<std::int64_t>(
            std::find_if(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.8f; }) -
            heard.begin());
        std::vector<double> logged;
        for (const auto& line : log.lines()) {
            const auto at = line.find("first audio ");
            if (at != std::string::npos) logged.push_back(std::atof(line.c_str() + at + 12));
        }
        const auto msOf = [](std::int64_t samples) {
            return static_cast<double>(samples) / rate * 1000;
        };
        const auto runs = testing::silentRuns(heard, static_cast<std::int64_t>(rate / 1000));
        std::vector<double> protectGap, warmUp, beyond, passGap, logError;
        int missed = 0;
        for (std::size_t k = 0; k < switches.size(); ++k) {
            const auto& made = switches[k];
            const std::int64_t click =
                clickIndex +
                static_cast<std::int64_t>(static_cast<double>(made.at - clickAt) * rate / 1e9);
            const auto silence = testing::switchSilence(
                runs, click, click - static_cast<std::int64_t>(0.3 * rate),
                click + static_cast<std::int64_t>((made.startedMs / 1000 + 1) * rate));
            if (!silence) {
                ++missed;
                continue;
            }
            const double gap = msOf(silence->atClick.length);
            if (made.protect) {
                protectGap.push_back(gap);
                warmUp.push_back(made.startedMs);
                beyond.push_back(gap - made.startedMs);
            } else {
                passGap.push_back(gap);
            }
            // The first line is the pass-through's start; switch k logs line k + 1.
            if (k + 1 < logged.size())
                logError.push_back(std::abs(logged[k + 1] - msOf(silence->atClick.begin +
                                                                 silence->atClick.length - click)));
        }
        bench::putPercentiles(state, "protect_gap", protectGap);
        bench::putPercentiles(state, "protect_warmup", warmUp);
        bench::putPercentiles(state, "protect_beyond", beyond);
        bench::putPercentiles(state, "passthrough_gap", passGap);
        bench::putPercentiles(state, "log_error", logError);
        state.counters["missed"] = missed;
        state.SetIterationTime(bench::percentile(protectGap, 0.5) / 1e3);
    }
}
BENCHMARK(BM_LockSwitch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
