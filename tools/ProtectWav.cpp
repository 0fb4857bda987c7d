// Protects a WAV file the way a live session does: reads it (channels averaged), resamples it to
// 16 kHz, warms the reshaping stage up, runs it in 10 ms blocks at the given level and bound
// list, and writes the result as a 16 kHz mono 32-bit float WAV of the same duration. The stage
// uses the parameters sealed in the application's accessory.usdz. This is how the stage is
// listened to and measured.
//
//   vvx_protect_wav INPUT.wav OUTPUT.wav [--level X] [--bounds LIST]
//                   [--stream [--variant N] [--accelerated SOURCE] | --bypass]
//
// --level defaults to 1.0 (the strongest protection level), --bounds to the router's list
// "0:0.45,1000:1.2,2000:1.6"; --bounds "" gives every frequency a multiplier of 1.
//
// --stream runs the model-based stage instead (its default timing, no optimisation steps):
// --level is its loudness, --bounds shapes its gain limit, --variant picks the voice variant and
// --accelerated loads an accelerated model ("bundled" or a folder with "c" and "d"). --bypass
// runs that stage in bypass mode (the input delayed by 400 samples).

#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "engine/model/StreamProtector.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kRate = 16000;
constexpr std::size_t kBlock = 160;

struct Options {
    std::string input, output;
    float level = vvx::engine::stageStrength(vvx::engine::ProtectionLevel::veryStrong);
    std::string bounds{vvx::engine::kDefaultBounds};
    bool stream = false;
    bool bypass = false;
    std::int64_t variant = 0;
    std::optional<std::string> accelerated;
};

bool parse(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stream" || arg == "--bypass") {
            options.stream = true;
            options.bypass = options.bypass || arg == "--bypass";
        } else if (arg == "--accelerated" && i + 1 < argc) {
            options.accelerated = argv[++i];
        } else if (arg == "--variant" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            options.variant = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || options.variant < 0) return false;
        } else if ((arg == "--level" || arg == "--bounds") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--bounds") {
                options.bounds = value;
                continue;
            }
            char* end = nullptr;
            options.level = std::strtof(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(options.level) ||
                options.level < 0.0f)
                return false;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return false;
    options.input = positional[0];
    options.output = positional[1];
    return true;
}

// Feeds `input` and then silence until `length` samples have come out; the converters hold back
// a little at the end of what they are given.
template <typename Step>
std::vector<float> drain(std::span<const float> input, std::size_t length, Step step) {
    std::vector<float> out;
    for (std::size_t at = 0; at < input.size(); at += kBlock) {
        const auto ready = step(input.subspan(at, std::min(kBlock, input.size() - at)));
        out.insert(out.end(), ready.begin(), ready.end());
    }
    const std::vector<float> silence(kBlock, 0.0f);
    while (out.size() < length) {
        const auto ready = step(std::span<const float>(silence));
        out.insert(out.end(), ready.begin(), ready.end());
    }
    out.resize(length);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: vvx_protect_wav INPUT.wav OUTPUT.wav [--level X] [--bounds LIST]\n"
                     "                       [--stream [--variant N] [--accelerated SOURCE] | "
                     "--bypass]\n"
                     "  X is a finite number >= 0 (default 1.0), N an integer >= 0\n";
        return 2;
    }
    try {
        using namespace vvx::engine;
        const Wav::Audio audio = Wav::read(options.input);
        const auto length =
            static_cast<std::size_t>(std::llround(static_cast<double>(audio.samples.size()) *
                                                  kRate / static_cast<double>(audio.sampleRate)));
        StreamResampler resampler(static_cast<double>(audio.sampleRate), kRate);
        const std::vector<float> input =
            drain(audio.samples, length, [&](auto block) { return resampler.process(block); });

        std::unique_ptr<ProtectionStage> stage;
        if (options.stream) {
            model::ProtectorConfig config;
            config.steps = 0;
            config.auxFlagD = false;
            config.bypass = options.bypass;
            config.loudness = options.level;
            config.variant = options.variant;
            config.acceleratedSource = options.accelerated;
            if (!options.bounds.empty()) config.gainBounds = options.bounds;
            stage = std::make_unique<model::StreamProtector>(config,
                                                             std::make_shared<const model::DSP>());
        } else {
            stage = std::make_unique<FrameStage>(options.bounds, options.level);
        }
        stage->warmUp(std::nullopt);
        const std::vector<float> output =
            drain(input, length, [&](auto block) { return stage->process(block); });
        Wav::writeFloat(options.output, output, kRate);

        const ProtectorStats stats = stage->stats();
        const double seconds = static_cast<double>(length) / kRate;
        std::cout << "vvx_protect_wav: " << length << " samples (" << seconds << " s) at level "
                  << options.level << ", " << stats.rounds << " blocks, real-time factor "
                  << (seconds > 0 ? stats.seconds / seconds : 0.0);
        if (options.stream)
            std::cout << ", " << stats.modelRounds.value_or(0) << " model rounds, "
                      << stats.silent.value_or(0) << " silent, " << stats.overruns.value_or(0)
                      << " overruns";
        std::cout << "\n";
    } catch (const std::exception& error) {
        std::cerr << "vvx_protect_wav: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
