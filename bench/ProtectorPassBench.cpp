// The protector thread's work for one pass without the audio server: the 20 ms of input that
// wake it, 960 samples at 48 kHz, through the input resampler, the shipped stage at the
// Balanced level (two hops) and the output resampler, as LiveProtection's worker runs them. Hot
// (pass after pass) and cold (caches flushed by a walk of the argument's MiB before each pass,
// as the time between passes of a live session lets other work evict them); CPU time of the
// thread. cpu_ms_per_audio_s is the
// protector's cost per second of audio without its wake-ups (BM_ProtectorCpuWakeFloor) and the
// server's rings; under `valgrind --tool=callgrind` the hot row counts instructions per pass.

#include "bench/ColdCache.h"
#include "engine/assets/ArrayFile.h"
#include "engine/io/StreamResampler.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "tools/lib/Speech.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace vvx;

constexpr std::size_t kBlock = 960; // 20 ms at 48 kHz: what wakes the worker
constexpr double kBlockSeconds = 0.02;

class ProtectorPass {
  public:
    ProtectorPass()
        : stage_(engine::ArrayFile::read(VVX_SHIPPED_STAGE_PARAMETERS), engine::kDefaultBounds,
                 engine::stageStrength(engine::ProtectionLevel::balanced)),
          speech_(engine::StreamResampler(16000, 48000)
                      .process(tools::speak("en", "The quarterly figures are due before Friday, "
                                                  "and the recovery tests follow next week"))),
          engineIn_(toEngine_.maxOutput(kBlock)), y_(fromEngine_.maxOutput(kBlock + 4096)) {
        out_.reserve(kBlock + 4096);
        stage_.warmUp(std::nullopt);
    }

    void run() {
        const std::span<const float> block(speech_.data() + at_, kBlock);
        at_ = (at_ + kBlock) % (speech_.size() - kBlock);
        const std::size_t n = toEngine_.process(block, engineIn_);
        stage_.processInto(std::span(engineIn_).first(n), out_);
        benchmark::DoNotOptimize(fromEngine_.process(out_, y_));
        benchmark::DoNotOptimize(y_.data());
    }

  private:
    engine::StreamResampler toEngine_{48000, 16000, engine::StreamResampler::Phase::minimum};
    engine::StreamResampler fromEngine_{16000, 48000, engine::StreamResampler::Phase::minimum};
    engine::FrameStage stage_;
    std::vector<float> speech_;
    std::vector<float> engineIn_, out_, y_;
    std::size_t at_ = 0;
};

void perAudioSecond(benchmark::State& state, double cpuSeconds) {
    state.counters["cpu_ms_per_audio_s"] =
        1000.0 * cpuSeconds / (static_cast<double>(state.iterations()) * kBlockSeconds);
}

void BM_ProtectorPass(benchmark::State& state) {
    ProtectorPass pass;
    const double start = bench::threadCpuSeconds();
    for (auto _ : state)
        pass.run();
    perAudioSecond(state, bench::threadCpuSeconds() - start);
}
BENCHMARK(BM_ProtectorPass);

void BM_ProtectorPassCold(benchmark::State& state) {
    ProtectorPass pass;
    double cpu = 0;
    bench::coldPasses(state, [&] {
        const double start = bench::threadCpuSeconds();
        pass.run();
        cpu += bench::threadCpuSeconds() - start;
    });
    perAudioSecond(state, cpu);
}
BENCHMARK(BM_ProtectorPassCold)->Arg(2)->Arg(64)->Iterations(1000)->UseManualTime();

} // namespace
