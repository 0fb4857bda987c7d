// The voice model once per 200 ms round of the model-based stage with its default timing:
// 5 s of model context, the 200 ms round and 200 ms of look-ahead make a stretch of 87,240
// samples (546 frames). Measured on its own path and through the window model fixed to that
// window; "per_round" is the share of the round's 200 ms that one run takes on one core.

#include "engine/model/DSP.h"
#include "engine/model/VoiceModel.h"
#include "tools/StandInVoiceModel.h"
#include "tools/lib/SafetensorsWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace vvx::engine;
using namespace vvx::engine::model;

constexpr std::int64_t kSamples = (500 + 4 + 20 + 20) * 160 + 200;

std::unique_ptr<VoiceModel> makeModel(bool accelerated) {
    const vvx::tools::VoiceDesign design;
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(design);
    auto model = std::make_unique<VoiceModel>(
        std::make_shared<const DSP>(tensor::Array({80, 201}, vvx::tools::standardMelBank())), 0,
        file);
    if (accelerated) {
        vvx::tools::SafetensorsWriter writer;
        for (const auto& [name, tensor] : file.arrays())
            writer.add(name, tensor.shape, tensor.values);
        const std::string description =
            vvx::tools::windowModelDescription(design, DSP::frameCount(kSamples));
        model->loadAccelerated(std::vector<std::uint8_t>(description.begin(), description.end()),
                               writer.bytes());
    }
    return model;
}

tensor::Array roundAudio() {
    std::vector<float> v(static_cast<std::size_t>(kSamples));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.3f * std::sin(0.06f * static_cast<float>(i)) +
               0.1f * std::sin(0.37f * static_cast<float>(i));
    return tensor::Array({kSamples}, std::move(v));
}

void run(benchmark::State& state, bool accelerated) {
    auto model = makeModel(accelerated);
    const tensor::Array audio = roundAudio();
    for (auto _ : state) {
        auto out = model->run(audio);
        benchmark::DoNotOptimize(out.first.data());
    }
    if (model->acceleratedCalls() !=
        (accelerated ? static_cast<std::int64_t>(state.iterations()) : 0))
        state.SkipWithError("the run took the other path");
    state.counters["per_round"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.2,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VoiceModelRound_Own(benchmark::State& state) {
    run(state, false);
}
void BM_VoiceModelRound_Window(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_VoiceModelRound_Own)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VoiceModelRound_Window)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
