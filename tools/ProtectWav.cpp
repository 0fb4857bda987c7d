// Protects a WAV file the way a live session does: reads it (channels averaged), resamples it to
// 16 kHz, warms the reshaping stage up, runs it in 10 ms blocks at the given level and bound
// list, and writes the result as a 16 kHz mono WAV of the same duration. The stage uses the
// parameters sealed in the application's accessory.usdz. This is how the stage is listened to
// and measured.
//
//   vvx_protect_wav INPUT.wav OUTPUT.wav [--level LEVEL] [--bounds LIST] [--pcm16]
//                   [--stream [--variant N] [--accelerated SOURCE] | --bypass]
//
// --level takes the application's level names (balanced, strong, very-strong) or a strength
// from 0 to 1 and defaults to balanced, as the application does; --bounds defaults to the
// router's list "0:0.45,1000:1.2,2000:1.6" ("" gives every frequency a multiplier of 1). The
// output is 32-bit float with the extensible header and a fact chunk, or 16-bit with --pcm16.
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
#include "tools/lib/FloatWav.h"
#include "tools/lib/LevelOption.h"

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
constexpr const char* kUsage =
    "usage: vvx_protect_wav INPUT.wav OUTPUT.wav [--level LEVEL] [--bounds LIST] [--pcm16]\n"
    "                       [--stream [--variant N] [--accelerated SOURCE] | --bypass]\n"
    "  --level   balanced (default), strong, very-strong, or a strength from 0 to 1\n"
    "  --bounds  per-frequency multipliers as hz:mult,... (default 0:0.45,1000:1.2,2000:1.6)\n"
    "  --pcm16   write 16-bit integer samples instead of 32-bit float\n"
    "  --stream  run the model-based stage (--level is its loudness, N an integer >= 0)\n";

struct Options {
    std::string input, output;
    float level = vvx::engine::stageStrength(vvx::engine::ProtectionLevel::balanced);
    std::string bounds{vvx::engine::kDefaultBounds};
    bool pcm16 = false;
    bool help = false;
    bool stream = false;
    bool bypass = false;
    std::int64_t variant = 0;
    std::optional<std::string> accelerated;
};

// The options, or what was wrong with them.
std::optional<Options> parse(int argc, char** argv, std::string& problem) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--pcm16") {
            options.pcm16 = true;
        } else if (arg == "--stream" || arg == "--bypass") {
            options.stream = true;
            options.bypass = options.bypass || arg == "--bypass";
        } else if (arg == "--level" || arg == "--bounds" || arg == "--variant" ||
                   arg == "--accelerated") {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return std::nullopt;
            }
            const std::string value = argv[++i];
            if (arg == "--bounds") {
                options.bounds = value;
                continue;
            }
            if (arg == "--accelerated") {
                options.accelerated = value;
                continue;
            }
            if (arg == "--variant") {
                char* end = nullptr;
                options.variant = std::strtoll(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || options.variant < 0) {
                    problem = "bad variant \"" + value + "\" (want an integer >= 0)";
                    return std::nullopt;
                }
                continue;
            }
            const auto level = vvx::tools::parseLevel(value);
            if (!level) {
                problem = "unknown level \"" + value + "\" (want " +
                          std::string(vvx::tools::kLevelChoices) + ")";
                return std::nullopt;
            }
            options.level = *level;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            problem = "unknown option " + arg;
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (options.help) return options;
    if (positional.size() != 2) {
        problem = positional.size() < 2 ? "want an input and an output file"
                                        : "too many files: want one input and one output";
        return std::nullopt;
    }
    options.input = positional[0];
    options.output = positional[1];
    return options;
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
    std::string problem;
    const auto options = parse(argc, argv, problem);
    if (!options) {
        std::cerr << "vvx_protect_wav: " << problem << "\n" << kUsage;
        return 2;
    }
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    try {
        using namespace vvx::engine;
        const Wav::Audio audio = Wav::read(options->input);
        const auto length =
            static_cast<std::size_t>(std::llround(static_cast<double>(audio.samples.size()) *
                                                  kRate / static_cast<double>(audio.sampleRate)));
        StreamResampler resampler(static_cast<double>(audio.sampleRate), kRate);
        const std::vector<float> input =
            drain(audio.samples, length, [&](auto block) { return resampler.process(block); });

        std::unique_ptr<ProtectionStage> stage;
        if (options->stream) {
            model::ProtectorConfig config;
            config.steps = 0;
            config.auxFlagD = false;
            config.bypass = options->bypass;
            config.loudness = options->level;
            config.variant = options->variant;
            config.acceleratedSource = options->accelerated;
            if (!options->bounds.empty()) config.gainBounds = options->bounds;
            stage = std::make_unique<model::StreamProtector>(config,
                                                             std::make_shared<const model::DSP>());
        } else {
            stage = std::make_unique<FrameStage>(options->bounds, options->level);
        }
        stage->warmUp(std::nullopt);
        const std::vector<float> output =
            drain(input, length, [&](auto block) { return stage->process(block); });
        if (options->pcm16)
            Wav::writePCM16(options->output, output, kRate);
        else
            vvx::tools::writeFloatWav(options->output, output, kRate);

        const ProtectorStats stats = stage->stats();
        const double seconds = static_cast<double>(length) / kRate;
        std::cout << "vvx_protect_wav: " << length << " samples (" << seconds << " s) at level "
                  << options->level << ", " << stats.rounds << " blocks, real-time factor "
                  << (seconds > 0 ? stats.seconds / seconds : 0.0);
        if (options->stream)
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
