#pragma once
// Turning the lock during a call, as the call hears it, for the test and the benchmark that
// measure it: a recorder that asks for no particular latency (parec, as simple recording apps
// do) records "Veilvox_Mic" while the talker flows into the microphone and the router switches
// between protection and the plain voice. The recording's timeline is set against the clock by
// a click passed through before the first switch; each switch's silence is found where its
// click on the lock falls in the recording.

#include "app/control/Router.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivatePulseServer.h"
#include "tests/support/RawFloats.h"
#include "tests/support/SwitchSilence.h"
#include "tests/support/SwitchTalker.h"
#include "tests/support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vvx::testing {

struct LockSwitchPlan {
    int switches = 6;
    // How long each state lasts: enough for the voice to come back and be heard for a while.
    std::chrono::milliseconds hold{2500};
    // From the click that sets the timeline to the first switch: the user talks for a while.
    std::chrono::milliseconds firstSwitchAfter{1250};
};

struct HeardSwitch {
    bool protect = false;
    double startedMs = 0; // from the click on the lock until the router said the new state runs
    // What the recorder heard around the switch, or none when no silence began near it.
    struct Silence {
        double longestMs = 0;   // the longest run in the switch's window
        double gapMs = 0;       // the run that began nearest the click: the switch's own
        double backAfterMs = 0; // from the click until the voice after that run
    };
    std::optional<Silence> heard;
    std::optional<double> loggedMs; // the first audio the switch logged
};

struct LockSwitchRun {
    std::string failure; // what didn't happen; empty when the run went through
    bool heardClick = false;
    std::vector<std::string> log; // every line logged from the pass-through's start
    std::size_t firstAudioLines = 0;
    std::vector<HeardSwitch> switches;
};

inline constexpr double kLockSwitchRate = 48000;

// Starts the pass-through of request, then switches protection on and off plan.switches times.
// reached runs the router's executor until the router says the state runs, false when it never
// does. The router keeps the microphone recorded after the run.
inline LockSwitchRun runLockSwitches(PrivatePulseServer& server, platform::PulseAudioSystem& system,
                                     control::Router& router,
                                     const std::function<bool(control::Router::State)>& reached,
                                     control::Router::Request request, const LockSwitchPlan& plan) {
    using State = control::Router::State;
    constexpr double rate = kLockSwitchRate;
    LockSwitchRun run;
    PipeFeeder microphone(server, switchTalker());
    const auto recording =
        std::filesystem::path(server.address().substr(5)).parent_path() / "call.raw";
    // With no latency asked for, the feed runs in its longest blocks whenever no stream holds it
    // to shorter ones.
    ChildProcess recorder({"parec", "-d", "Veilvox_Mic", "--raw", "--format=float32le",
                           "--channels=1", "--rate=48000", recording.string()},
                          server.clientEnvironment());
    const auto mic = system.deviceIdForUID("Veilvox_Mic").value_or(0);
    if (!waitFor([&] { return system.isRecordedByAnotherClient(mic).value_or(false); })) {
        run.failure = "the recorder never recorded the virtual microphone";
        return run;
    }

    platform::LogCapture log;
    router.submit(request);
    if (!reached(State::passthrough)) {
        run.failure = "the pass-through did not start";
        return run;
    }
    // An idle null sink serves a new stream only after its current long block.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    microphone.click();
    if (!waitFor([&] { return microphone.clickWrittenAt() != 0; })) {
        run.failure = "the click was never written into the microphone";
        return run;
    }
    const std::int64_t clickAt = microphone.clickWrittenAt();
    std::this_thread::sleep_for(plan.firstSwitchAfter);

    std::vector<std::int64_t> clickedAt;
    for (int i = 0; i < plan.switches; ++i) {
        request.protect = !request.protect;
        const std::int64_t at = platform::monotonicNanos();
        router.submit(request);
        if (!reached(request.protect ? State::protecting : State::passthrough)) {
            run.failure = "switch " + std::to_string(i + 1) + " to " +
                          (request.protect ? "protection" : "pass-through") + " did not finish";
            return run;
        }
        clickedAt.push_back(at);
        run.switches.push_back(
            {request.protect, static_cast<double>(platform::monotonicNanos() - at) / 1e6, {}, {}});
        std::this_thread::sleep_for(plan.hold);
    }
    recorder.stop();
    run.log = log.lines();

    const auto heard = readFloats(recording);
    const auto clickIndex = static_cast<std::int64_t>(
        std::find_if(heard.begin(), heard.end(), [](float s) { return std::abs(s) > 0.8f; }) -
        heard.begin());
    run.heardClick = clickIndex < static_cast<std::int64_t>(heard.size());
    const auto msOf = [](std::int64_t samples) {
        return static_cast<double>(samples) / rate * 1000;
    };
    // The first audio each switch logs, in order; the first line is the pass-through's start.
    std::vector<double> logged;
    for (const auto& line : run.log) {
        const auto at = line.find("first audio ");
        if (at != std::string::npos) logged.push_back(std::atof(line.c_str() + at + 12));
    }
    run.firstAudioLines = logged.size();

    // Runs of a millisecond and more: a switch's silence, or an underrun of a busy machine.
    const auto runs = silentRuns(heard, static_cast<std::int64_t>(rate / 1000));
    for (std::size_t k = 0; k < run.switches.size(); ++k) {
        HeardSwitch& made = run.switches[k];
        if (k + 1 < logged.size()) made.loggedMs = logged[k + 1];
        if (!run.heardClick) continue;
        // The silence begins at the click; a window from a little before it to well after the
        // voice is back, far from the neighbouring switches.
        const std::int64_t click =
            clickIndex +
            static_cast<std::int64_t>(static_cast<double>(clickedAt[k] - clickAt) * rate / 1e9);
        const auto silence =
            switchSilence(runs, click, click - static_cast<std::int64_t>(0.3 * rate),
                          click + static_cast<std::int64_t>((made.startedMs / 1000 + 1) * rate));
        if (!silence) continue;
        made.heard =
            HeardSwitch::Silence{msOf(silence->longest.length), msOf(silence->atClick.length),
                                 msOf(silence->atClick.begin + silence->atClick.length - click)};
    }
    return run;
}

} // namespace vvx::testing
