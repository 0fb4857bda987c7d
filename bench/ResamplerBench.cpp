#include "engine/io/StreamResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using vvx::engine::StreamResampler;

// Cost of one 10 ms block through a streaming resampler, as the engine's worker feeds it.
// "x_realtime" is how many seconds of audio one second of CPU converts.
static void resampleBlocks(benchmark::State& state, double from, double to) {
    StreamResampler resampler(from, to);
    const auto blockSize = static_cast<std::size_t>(from / 100);
    std::vector<float> block(blockSize);
    for (std::size_t i = 0; i < blockSize; ++i)
        block[i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / from));
    for (auto _ : state)
        benchmark::DoNotOptimize(resampler.process(block));
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.010, benchmark::Counter::kIsRate);
}

static void BM_Resample48kTo16kPer10ms(benchmark::State& state) {
    resampleBlocks(state, 48000, 16000);
}
BENCHMARK(BM_Resample48kTo16kPer10ms);

static void BM_Resample16kTo48kPer10ms(benchmark::State& state) {
    resampleBlocks(state, 16000, 48000);
}
BENCHMARK(BM_Resample16kTo48kPer10ms);

static void BM_Resample44k1To16kPer10ms(benchmark::State& state) {
    resampleBlocks(state, 44100, 16000);
}
BENCHMARK(BM_Resample44k1To16kPer10ms);
