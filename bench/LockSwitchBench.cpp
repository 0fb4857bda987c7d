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
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/LockSwitchRun.h"
#include "tests/support/PrivatePulseServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace vvx;
using State = control::Router::State;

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
        control::Router::Request request;
        request.input = control::Source::defaultInput(system);
        request.sink = control::Source::feed(system);
        request.listening = true;
        // Ten cycles, each a switch to protection and one back.
        const auto run = testing::runLockSwitches(
            server, system, router, [&](State wanted) { return reach(main, states, wanted); },
            request,
            {.switches = 20,
             .hold = std::chrono::milliseconds(1500),
             .firstSwitchAfter = std::chrono::milliseconds(1500)});
        if (!run.failure.empty()) {
            state.SkipWithError(run.failure.c_str());
            return;
        }
        std::vector<double> protectGap, warmUp, beyond, passGap, logError;
        int missed = 0;
        for (const auto& made : run.switches) {
            if (!made.heard) {
                ++missed;
                continue;
            }
            if (made.protect) {
                protectGap.push_back(made.heard->gapMs);
                warmUp.push_back(made.startedMs);
                beyond.push_back(made.heard->gapMs - made.startedMs);
            } else {
                passGap.push_back(made.heard->gapMs);
            }
            if (made.loggedMs)
                logError.push_back(std::abs(*made.loggedMs - made.heard->backAfterMs));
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
