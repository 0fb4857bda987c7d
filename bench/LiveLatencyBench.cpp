// Live protection and pass-through on a private audio server, end to end: a click written into
// the microphone's pipe is timed until a recorder on "Veilvox_Mic" receives it (stamped on the
// audio thread that delivers it, not when the benchmark's thread gets round to look), and what a
// session's threads cost per second of spoken audio at each protection level (BM_ProtectorCpu).
// Latency is measured at level 0, where the stage passes the click through unchanged; its
// processing, and so its delay, is the same at every level. bench/live_goals.sh runs the rows
// that the live path's goals are read from and prints them against those goals.
//
// BM_LiveLatency/load:0 runs on the machine as it is, load:1 beside `stress-ng --cpu N` (N: the
// environment's VVX_BENCH_STRESS_CPUS, else every core), started with the benchmark's own nice
// level; loadavg is the one-minute load when the run began. Each path's clicks give p50 and p95:
//   server: the audio server and the engine's two ends alone (microphone -> input unit -> output
//     unit -> "Veilvox_Mic"), holding only what the output's timing needs;
//   protection, and where each click's time went, every part measured for that click:
//     in: the way in (server, input unit, input ring, first resampler) until its block enters
//       the stage;
//     stage: until the stage returns it (its window and lookahead, met in the worker's passes);
//     ring: what the output ring held ahead of it when its block was written;
//     out: the rest of the way out (second resampler, output unit, server, recorder);
//   passthrough.
// guard_ms is the slack the output held at the end, learnt from the device's timing.
//
// BM_ProtectorCpuWakeFloor: what the protector's 50 wake-ups a second cost by themselves, the
// floor under BM_ProtectorCpu on the machine at hand.

#include "bench/ColdCache.h"
#include "bench/Percentiles.h"
#include "bench/ThreadCpu.h"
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
#include "tests/support/ChildProcess.h"
#include "tests/support/PipeFeeder.h"
#include "tests/support/PrivatePulseServer.h"
#include "tools/lib/Speech.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vvx;
using bench::percentile;
using bench::threadCpuSeconds;

constexpr int clicks = 40;
constexpr std::string_view bounds = engine::kDefaultBounds;

constexpr std::int64_t recorderLatencyFrames = 960;

// When each of the recorder's writes reached its ring, noted on the audio thread that made it:
// a click is heard when the write that carried it arrived, however late the benchmark's own
// thread, which polls the ring at an ordinary priority, comes to look.
class Arrivals {
  public:
    // Audio thread: after a write that brought the stream's total to `frames`.
    void note(std::int64_t frames) noexcept {
        const std::uint64_t i = count_.load(std::memory_order_relaxed);
        frames_[i % kKept].store(frames, std::memory_order_relaxed);
        nanos_[i % kKept].store(platform::monotonicNanos(), std::memory_order_relaxed);
        count_.store(i + 1, std::memory_order_release);
    }
    // The arrival of the stream's sample `index`, or -1 when it is not among the kept writes.
    std::int64_t timeOf(std::int64_t index) const noexcept {
        const std::uint64_t count = count_.load(std::memory_order_acquire);
        std::int64_t found = -1;
        for (std::uint64_t back = 1; back <= std::min<std::uint64_t>(count, kKept - 64); ++back) {
            const std::uint64_t i = (count - back) % kKept;
            if (frames_[i].load(std::memory_order_relaxed) <= index) break;
            found = nanos_[i].load(std::memory_order_relaxed);
        }
        return found;
    }

  private:
    static constexpr std::uint64_t kKept = 4096;
    std::array<std::atomic<std::int64_t>, kKept> frames_{}, nanos_{};
    std::atomic<std::uint64_t> count_{0};
};

struct Rig {
    testing::PrivatePulseServer server;
    platform::PulseAudioSystem system{
        platform::PulseAudioSystem::Options{.server = server.address()}};
    engine::AudioDevice mic = *engine::AudioDevice::fromUID(system, "Microphone");
    engine::AudioDevice feed = *engine::AudioDevice::fromUID(system, "Veilvox_Feed");
    std::shared_ptr<engine::SPSCRing> heard = std::make_shared<engine::SPSCRing>(1 << 18);
    // The app that records "Veilvox_Mic" chooses its own buffering and scheduling: fixed here at
    // 20 ms on a real-time thread, as a meeting app's audio thread runs, so that only the
    // engine's own choices move the figures.
    engine::InputUnit recorder{system, *engine::AudioDevice::fromUID(system, "Veilvox_Mic"), heard,
                               recorderLatencyFrames, platform::StreamPriority::realtime};
    Arrivals arrivals;
    std::int64_t consumed = 0; // samples taken from heard so far

    Rig() {
        recorder.setOnWrite([this] { arrivals.note(recorder.clock().frames()); });
    }

    // Nanoseconds from the click's write into the microphone until the recorder received it,
    // or -1 when it does not come back within seconds.
    std::int64_t timeOneClick(testing::PipeFeeder& feeder) {
        consumed += heard->discard(heard->available());
        feeder.click();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        float block[1024];
        while (std::chrono::steady_clock::now() < deadline) {
            const auto n = heard->read(block, 1024);
            for (std::int64_t i = 0; i < n; ++i)
                if (std::fabs(block[i]) > 0.3f) {
                    const std::int64_t at = arrivals.timeOf(consumed + i);
                    consumed += n;
                    return at < 0 ? -1 : at - feeder.clickWrittenAt();
                }
            consumed += n;
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return -1;
    }
};

// An idle null sink serves a new stream only after its current long block: let the path settle
// before the microphone starts to flow.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

// One path's clicks, each split into its parts as they happened to that click. The parts are
// filled only for a session; a click whose marks were missed keeps its total alone.
struct PathTimes {
    std::vector<double> total, in, stage, ring, out;
    int lost = 0;

    void report(benchmark::State& state, const std::string& name, bool parts) const {
        bench::putPercentiles(state, name, total);
        state.counters[name + "_lost"] = lost;
        if (!parts) return;
        bench::putPercentiles(state, name + "_in", in);
        bench::putPercentiles(state, name + "_stage", stage);
        bench::putPercentiles(state, name + "_ring", ring);
        bench::putPercentiles(state, name + "_out", out);
    }
};

std::int64_t firstLoud(std::span<const float> block) {
    const auto at = std::find_if(block.begin(), block.end(), [](float v) { return v > 0.3f; });
    return at == block.end() ? -1 : at - block.begin();
}

PathTimes timePath(Rig& rig, engine::LiveProtection* session = nullptr) {
    // Stamped on the protector thread, read after the click came back.
    std::atomic<std::int64_t> entered{0}, left{0}, aheadNanos{0};
    if (session) {
        const double outRate = session->output().sampleRate();
        session->setOnInput([&](std::span<const float> block) {
            if (entered.load() == 0 && firstLoud(block) >= 0) entered = platform::monotonicNanos();
        });
        session->setOnProtected([&, outRate](std::span<const float> block) {
            const std::int64_t at = firstLoud(block);
            if (left.load() != 0 || at < 0) return;
            left = platform::monotonicNanos();
            // Ahead of the click once its block is written: the ring's fill, then the block's
            // samples before it at the output rate.
            const double ahead = static_cast<double>(session->output().ring().available()) +
                                 static_cast<double>(at) * outRate / 16000.0;
            aheadNanos = static_cast<std::int64_t>(ahead / outRate * 1e9);
        });
    }
    rig.recorder.start();
    if (session) session->start();
    settle();
    testing::PipeFeeder feeder(rig.server);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PathTimes times;
    for (int i = 0; i < clicks; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        entered = 0;
        left = 0;
        const auto nanos = rig.timeOneClick(feeder);
        if (nanos < 0) {
            ++times.lost;
            continue;
        }
        times.total.push_back(static_cast<double>(nanos) / 1e6);
        if (entered == 0 || left == 0) continue;
        const std::int64_t written = feeder.clickWrittenAt();
        const std::int64_t heard = written + nanos;
        times.in.push_back(static_cast<double>(entered - written) / 1e6);
        times.stage.push_back(static_cast<double>(left - entered) / 1e6);
        times.ring.push_back(static_cast<double>(aheadNanos) / 1e6);
        times.out.push_back(static_cast<double>(heard - left - aheadNanos) / 1e6);
    }
    return times;
}

double loadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Every core busy while it exists, at the benchmark's own nice level.
std::unique_ptr<testing::ChildProcess> fullLoad(benchmark::State& state, bool wanted) {
    if (!wanted) return nullptr;
    const char* asked = std::getenv("VVX_BENCH_STRESS_CPUS");
    const unsigned cpus = asked ? static_cast<unsigned>(std::atoi(asked))
                                : std::max(1u, std::thread::hardware_concurrency());
    state.counters["stress_cpus"] = cpus;
    auto stress = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"stress-ng", "--cpu", std::to_string(cpus), "--quiet", "--timeout",
                                 "600s"},
        std::map<std::string, std::string>{});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return stress;
}

void BM_LiveLatency(benchmark::State& state) {
    for (auto _ : state) {
        state.counters["loadavg"] = loadAverage();
        auto stress = fullLoad(state, state.range(0) == 1);
        PathTimes server, protection, passThrough;
        double underruns = 0, trimmed = 0, guardMs = 0;
        {
            Rig rig;
            auto carried = std::make_shared<engine::SPSCRing>(1 << 16);
            // The server's own share: the pass-through's two streams with nothing between.
            engine::OutputUnit output(rig.system, rig.feed, carried, 0,
                                      platform::SystemClock::instance(),
                                      platform::StreamPriority::realtime);
            engine::InputUnit input(rig.system, rig.mic, carried, 0,
                                    platform::StreamPriority::realtime);
            // What pass-through and protection hold at least: a ceiling and the slack the
            // device's timing needs, so that a backlog a stall left behind does not stay.
            output.setStartDelayNanos(0);
            output.setHighWater(2880);
            output.setFollowJitter(true);
            input.setOnWrite([&output] { output.stampFirstArrival(); });
            output.start();
            input.start();
            server = timePath(rig);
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
            protection = timePath(rig, &session);
            underruns = static_cast<double>(session.output().underruns());
            trimmed = static_cast<double>(session.output().trimmed());
            guardMs = static_cast<double>(session.output().jitterGuard()) /
                      session.output().sampleRate() * 1000;
            session.stop();
        }
        {
            Rig rig;
            engine::PassThrough pass(rig.system, rig.mic, rig.feed, 20, 60);
            pass.start();
            passThrough = timePath(rig);
            pass.stop();
        }
        if (server.total.empty() || protection.total.empty() || passThrough.total.empty()) {
            state.SkipWithError("no click came back");
            return;
        }
        state.SetIterationTime(percentile(protection.total, 0.5) / 1e3);
        server.report(state, "server", false);
        protection.report(state, "protection", true);
        passThrough.report(state, "passthrough", false);
        state.counters["protection_underruns"] = underruns;
        state.counters["protection_trimmed"] = trimmed;
        state.counters["protection_guard_ms"] = guardMs;
    }
}
BENCHMARK(BM_LiveLatency)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What a session costs per second of audio while it protects looped speech at the level given
// (0, 1, 2: Balanced, Strong, Very Strong), each thread read from /proc by the benchmark's own
// thread, over eight seconds of speech after the first:
//   protector: the CPU time the scheduler charged to the "protector" thread (its passes, its
//     system calls and its wake-ups; nothing of the server's threads, of libpulse's or of the
//     benchmark's), per second of audio the input unit received; _p50 is the median of its
//     one-second windows, which a busy machine's spikes leave alone;
//   pulse_in, pulse_out: the session's two libpulse loop threads, which move its audio in and
//     out and run the units' callbacks;
//   server: every thread of the audio server (the test server: its pipe microphone delivers
//     5 ms at a time);
// and each one's wake-ups per second (voluntary context switches).
void BM_ProtectorCpu(benchmark::State& state) {
    const float level = engine::stageStrength(static_cast<engine::ProtectionLevel>(state.range(0)));
    engine::StreamResampler up(16000, 48000);
    const auto speech =
        up.process(tools::speak("en", "The quarterly figures are due before Friday, "
                                      "and the recovery tests follow next week"));
    constexpr int windows = 8;
    for (auto _ : state) {
        Rig rig;
        const auto before = bench::threadCounts(); // the rig's own threads: not the session's
        engine::LiveProtection::Options options;
        options.protector = std::make_shared<engine::FrameStage>(bounds, level);
        options.inputDevice = rig.mic;
        options.outputDevice = rig.feed;
        engine::LiveProtection session(rig.system, options);
        rig.recorder.start();
        session.start();
        settle();
        testing::PipeFeeder feeder(rig.server, speech);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto sampleAudio = [&] {
            return static_cast<double>(session.input()->framesIn()) / session.inputRate();
        };
        struct Reading {
            std::map<pid_t, bench::ThreadCounts> ours, server;
            double audio = 0;
        };
        const auto read = [&] {
            return Reading{bench::threadCounts(), bench::threadCounts(rig.server.pid()),
                           sampleAudio()};
        };
        std::vector<Reading> readings{read()};
        for (int i = 0; i < windows; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            readings.push_back(read());
        }
        session.stop();
        const Reading& first = readings.front();
        const Reading& last = readings.back();
        const double audio = std::max(last.audio - first.audio, 1e-9);
        const auto put = [&](const std::string& key, const bench::ThreadDelta& delta) {
            state.counters[key + "_cpu_ms_per_s"] = 1000.0 * delta.cpuSeconds / audio;
            state.counters[key + "_wakeups_per_s"] = static_cast<double>(delta.wakeups) / audio;
        };
        const auto protector = bench::threadDelta(first.ours, last.ours, "protector", before);
        put("protector", protector);
        put("pulse_in", bench::threadDelta(first.ours, last.ours, "pulse-in", before));
        put("pulse_out", bench::threadDelta(first.ours, last.ours, "pulse-out", before));
        put("server", bench::threadDelta(first.server, last.server, ""));
        std::vector<double> perWindow;
        for (std::size_t i = 1; i < readings.size(); ++i) {
            const auto delta =
                bench::threadDelta(readings[i - 1].ours, readings[i].ours, "protector", before);
            perWindow.push_back(1000.0 * delta.cpuSeconds /
                                std::max(readings[i].audio - readings[i - 1].audio, 1e-9));
        }
        state.counters["protector_cpu_ms_per_s_p50"] = percentile(perWindow, 0.5);
        state.counters["audio_s"] = audio;
        state.counters["loadavg"] = loadAverage();
        state.SetIterationTime(protector.cpuSeconds / audio);
    }
}
BENCHMARK(BM_ProtectorCpu)
    ->ArgName("level")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor under the protector's figure: a thread that does nothing but sleep on a Wakeup and
// be woken every 20 ms, as the protector is by the microphone. Its CPU time per second is what
// the wake-ups alone cost on this machine (a context switch in and out, the futex calls).
void BM_ProtectorCpuWakeFloor(benchmark::State& state) {
    constexpr int wakes = 250;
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
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
            wakeup.notify();
        }
        running = false;
        wakeup.notify();
        sleeper.join();
        const double seconds = wakes / 50.0;
        state.SetIterationTime(cpu.load() / seconds);
        state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu.load() / seconds;
    }
}
BENCHMARK(BM_ProtectorCpuWakeFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
