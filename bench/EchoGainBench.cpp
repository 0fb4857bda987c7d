#include "engine/echo/AutoGain.h"
#include "engine/echo/EchoCanceller.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using vvx::engine::AutoGain;
using vvx::engine::EchoCanceller;

namespace {

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.f, 0.05f);
    std::vector<float> out(count);
    for (auto& s : out)
        s = gauss(random);
    return out;
}

} // namespace

// Cost of cancelling echo from one 10 ms frame at 16 kHz (reference and microphone); real time
// allows 10 ms per item.
static void BM_EchoCancellerFrame(benchmark::State& state) {
    EchoCanceller canceller;
    const auto far = noise(16000, 1);
    const auto mic = noise(16000, 2);
    std::size_t at = 0;
    for (auto _ : state) {
        canceller.feedReference({far.data() + at, 160});
        benchmark::DoNotOptimize(canceller.processCapture({mic.data() + at, 160}));
        at = (at + 160) % far.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EchoCancellerFrame);

// Automatic gain and pause easing of one 10 ms block at 16 kHz.
static void BM_AutoGainBlock(benchmark::State& state) {
    AutoGain gain(16000);
    const auto block = noise(160, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gain.easeBlock(gain.process(block)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutoGainBlock);
