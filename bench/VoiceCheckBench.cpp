#include "app/voicecheck/Levels.h"
#include "app/voicecheck/VoiceNet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Voice Check's cost per half-second tick: one prediction of the shipped network over the
// three-second window, and the levels of a tick's audio. Compare with the 500 ms tick period.

namespace {

std::vector<float> speechLikeWindow() {
    std::vector<float> window(vvx::voicecheck::modelWindow);
    for (std::size_t i = 0; i < window.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        window[i] = static_cast<float>(0.2 * std::sin(2 * 3.14159265 * 180 * t) *
                                       (0.5 + 0.5 * std::sin(2 * 3.14159265 * 3 * t)));
    }
    return window;
}

void VoiceNetPredict(benchmark::State& state) {
    const auto net =
        vvx::voicecheck::VoiceNet::load(VVX_SOURCE_DIR "/resources/VoiceCheck.safetensors");
    const auto window = speechLikeWindow();
    for (auto _ : state)
        benchmark::DoNotOptimize(net->predict(window).data());
}
BENCHMARK(VoiceNetPredict)->Unit(benchmark::kMillisecond);

void VoiceCheckTickLevels(benchmark::State& state) {
    const auto window = speechLikeWindow();
    const std::span<const float> chunk(window.data(), 8000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vvx::voicecheck::blockLevels(chunk).data());
        benchmark::DoNotOptimize(vvx::voicecheck::meanDbfs(window));
    }
}
BENCHMARK(VoiceCheckTickLevels)->Unit(benchmark::kMicrosecond);

} // namespace
