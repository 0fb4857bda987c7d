// The model-based stage in bypass mode over an hour of input in 10 ms blocks: "held_samples" is
// the most input it holds at any point, which must not grow with the running time (the delay
// is 400 samples).

#include "engine/model/StreamProtector.h"
#include "tools/StandInVoiceModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace vvx::engine::model;

void BM_StreamBypassHour(benchmark::State& state) {
    ProtectorConfig config;
    config.bypass = true;
    const auto dsp = std::make_shared<const DSP>(
        vvx::engine::tensor::Array({80, 201}, vvx::tools::standardMelBank()));
    std::vector<float> block(160);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    std::int64_t held = 0;
    for (auto _ : state) {
        StreamProtector stage(config, dsp);
        for (int b = 0; b < 3600 * 100; ++b) {
            benchmark::DoNotOptimize(stage.process(block).data());
            held = std::max(held, stage.heldSamples());
        }
    }
    state.counters["held_samples"] = static_cast<double>(held);
}

BENCHMARK(BM_StreamBypassHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
