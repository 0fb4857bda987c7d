#include "engine/assets/ArrayFile.h"
#include "engine/stage/FrameKernel.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/MatVec.h"
#include "tools/StandInStageParameters.h"

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// Cost per 10 ms hop (160 samples at 16 kHz) of the reshaping stage, of its two transforms,
// and of WebRTC's noise suppressor on the same audio as a peer of similar purpose and size.
// The rtf counter is the real-time factor on one core, time per hop / 10 ms; the library prints
// it with an SI prefix and a unit of its own ("4.1ms" reads 0.0041).

namespace {

using vvx::engine::FrameKernel;

constexpr int kHop = 160;

// Ten seconds of voice-like audio: harmonic bursts with a gliding pitch between quiet gaps, so
// that the stage's gate opens and closes as it does on speech.
const std::vector<float>& testAudio() {
    static const std::vector<float> audio = [] {
        std::vector<float> out(160000);
        double phase = 0.0;
        std::uint64_t seed = 3;
        for (std::size_t i = 0; i < out.size(); ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const double t = static_cast<double>(i) / 16000.0;
            const double burst = std::fmod(t, 1.0);
            const double envelope = burst < 0.7 ? std::sin(std::numbers::pi * burst / 0.7) : 0.0;
            phase += 2.0 * std::numbers::pi * (120.0 + 30.0 * std::sin(5.0 * t)) / 16000.0;
            double voice = 0.0;
            for (int h = 1; h <= 30; ++h)
                voice += (1.0 + 0.7 * std::sin(0.5 * h + 2.0 * t)) / h * std::sin(h * phase);
            const double hiss = (static_cast<double>(seed >> 40) / 16777216.0 - 0.5) * 2e-3;
            out[i] = static_cast<float>(0.2 * envelope * voice + hiss);
        }
        return out;
    }();
    return audio;
}

void perHop(benchmark::State& state) {
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameStageHop(benchmark::State& state) {
    vvx::engine::FrameStage stage(vvx::tools::makeStandInStageParameters(),
                                  "0:0.45,1000:1.2,2000:1.6", 1.0f);
    stage.warmUp(std::nullopt);
    const std::vector<float>& audio = testAudio();
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.process(std::span(audio).subspan(at, kHop)));
        at = (at + kHop) % audio.size();
    }
    perHop(state);
}
BENCHMARK(BM_FrameStageHop);

// The same with the trained parameters the application ships, whose network is larger.
void BM_FrameStageHopShipped(benchmark::State& state) {
    vvx::engine::FrameStage stage(vvx::engine::ArrayFile::read(VVX_SHIPPED_STAGE_PARAMETERS),
                                  "0:0.45,1000:1.2,2000:1.6", 1.0f);
    stage.warmUp(std::nullopt);
    const std::vector<float>& audio = testAudio();
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stage.process(std::span(audio).subspan(at, kHop)));
        at = (at + kHop) % audio.size();
    }
    perHop(state);
}
BENCHMARK(BM_FrameStageHopShipped);

// The stage's own transform matrices, as a built kernel holds them.
const FrameKernel& builtKernel() {
    static const FrameKernel kernel = [] {
        std::array<float, vvx::engine::kBins> gains;
        gains.fill(1.0f);
        return FrameKernel::build(vvx::tools::makeStandInStageParameters(), gains, 1.0f);
    }();
    return kernel;
}

void BM_AnalysisTransform(benchmark::State& state) {
    const FrameKernel& kernel = builtKernel();
    std::vector<float> frame(testAudio().begin() + 8000,
                             testAudio().begin() + 8000 + FrameKernel::kFrame);
    std::vector<float> spectrum(FrameKernel::kSpectrum);
    for (auto _ : state) {
        vvx::engine::matVec(FrameKernel::kSpectrum, FrameKernel::kFrame, kernel.analysis.data(),
                            FrameKernel::kFrame, frame.data(), 0.0f, spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_AnalysisTransform);

void BM_SynthesisTransform(benchmark::State& state) {
    const FrameKernel& kernel = builtKernel();
    std::vector<float> spectrum(FrameKernel::kSpectrum, 0.5f);
    std::vector<float> frame(FrameKernel::kFrame);
    for (auto _ : state) {
        vvx::engine::matVec(FrameKernel::kFrame, FrameKernel::kSpectrum, kernel.synthesis.data(),
                            FrameKernel::kSpectrum, spectrum.data(), 0.0f, frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    perHop(state);
}
BENCHMARK(BM_SynthesisTransform);

void BM_WebRtcNoiseSuppressorHop(benchmark::State& state) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    const std::vector<float>& audio = testAudio();
    std::vector<float> block(kHop);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), kHop, block.begin());
        float* channels[] = {block.data()};
        const int error = apm->ProcessStream(channels, kHop, 16000, webrtc::AudioProcessing::kMono,
                                             16000, webrtc::AudioProcessing::kMono, channels);
        if (error != webrtc::AudioProcessing::kNoError) {
            state.SkipWithError("ProcessStream failed");
            break;
        }
        benchmark::DoNotOptimize(block.data());
        at = (at + kHop) % audio.size();
    }
    perHop(state);
}
BENCHMARK(BM_WebRtcNoiseSuppressorHop);

} // namespace
