#include "bench/ColdCache.h"
#include "engine/assets/ArrayFile.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "tools/StandInStageParameters.h"

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

// Cost per 10 ms hop (160 samples at 16 kHz) of the reshaping stage and of WebRTC's noise
// suppressor on the same audio, a peer of similar purpose and size, each hot (hop after hop, as
// a loop runs it) and cold: before each hop the caches are flushed by walking a buffer of the
// argument's size in MiB, as the ten milliseconds between hops of a live session let other work
// evict the stage's matrices (2: the core's L1 and L2; 64: the shared L3 as well). The cold rows
// run the trained network the application ships, the one a session runs. The rtf
// counter is the real-time factor on one core, time per hop / 10 ms; the library prints it with
// an SI prefix and a unit of its own ("4.1ms" reads 0.0041). On a shared machine read the hot
// benchmarks' CPU column; the cold ones count CPU time only.

namespace {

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

template <typename Hop> void coldHops(benchmark::State& state, Hop&& hop) {
    vvx::bench::coldPasses(state, hop);
    perHop(state);
}

// Cold, with the trained parameters the application ships: the network a session runs.
void BM_FrameStageHopShippedCold(benchmark::State& state) {
    vvx::engine::FrameStage stage(
        vvx::engine::ArrayFile::read(VVX_SHIPPED_STAGE_PARAMETERS), vvx::engine::kDefaultBounds,
        vvx::engine::stageStrength(vvx::engine::ProtectionLevel::balanced));
    stage.warmUp(std::nullopt);
    const std::vector<float>& audio = testAudio();
    std::vector<float> out;
    std::size_t at = 0;
    coldHops(state, [&] {
        stage.processInto(std::span(audio).subspan(at, kHop), out);
        benchmark::DoNotOptimize(out.data());
        at = (at + kHop) % audio.size();
    });
}
BENCHMARK(BM_FrameStageHopShippedCold)->Arg(2)->Arg(64)->Iterations(1000)->UseManualTime();

void BM_FrameStageHop(benchmark::State& state) {
    vvx::engine::FrameStage stage(
        vvx::tools::makeStandInStageParameters(), vvx::engine::kDefaultBounds,
        vvx::engine::stageStrength(vvx::engine::ProtectionLevel::veryStrong));
    stage.warmUp(std::nullopt);
    const std::vector<float>& audio = testAudio();
    std::vector<float> out;
    std::size_t at = 0;
    for (auto _ : state) {
        stage.processInto(std::span(audio).subspan(at, kHop), out);
        benchmark::DoNotOptimize(out.data());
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

// WebRTC's noise suppressor at its high level on one hop of the test audio.
class NoiseSuppressor {
  public:
    NoiseSuppressor() : apm_(webrtc::AudioProcessing::Create()) {
        apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
        apm_->noise_suppression()->Enable(true);
    }
    bool hop() {
        const std::vector<float>& audio = testAudio();
        std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at_), kHop, block_.begin());
        at_ = (at_ + kHop) % audio.size();
        float* channels[] = {block_.data()};
        const int error = apm_->ProcessStream(channels, kHop, 16000, webrtc::AudioProcessing::kMono,
                                              16000, webrtc::AudioProcessing::kMono, channels);
        benchmark::DoNotOptimize(block_.data());
        return error == webrtc::AudioProcessing::kNoError;
    }

  private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    std::vector<float> block_ = std::vector<float>(kHop);
    std::size_t at_ = 0;
};

void BM_WebRtcNoiseSuppressorHop(benchmark::State& state) {
    NoiseSuppressor suppressor;
    for (auto _ : state)
        if (!suppressor.hop()) {
            state.SkipWithError("ProcessStream failed");
            break;
        }
    perHop(state);
}
BENCHMARK(BM_WebRtcNoiseSuppressorHop);

void BM_WebRtcNoiseSuppressorHopCold(benchmark::State& state) {
    NoiseSuppressor suppressor;
    coldHops(state, [&] { suppressor.hop(); });
}
BENCHMARK(BM_WebRtcNoiseSuppressorHopCold)->Arg(2)->Arg(64)->Iterations(1000)->UseManualTime();

} // namespace
