// Protects a WAV file the way a live session does: reads it (channels averaged), resamples it to
// 16 kHz, warms the reshaping stage up, runs it in 10 ms blocks at the given level and bound
// list, and writes the result as a 16 kHz mono WAV of the same duration. The stage uses the
// parameters sealed in the application's accessory.usdz. This is how the stage is listened to
// and measured.
//
//   vvx_protect_wav INPUT.wav OUTPUT.wav [--level LEVEL] [--bounds LIST] [--pcm16]
//                   [--stream [--variant N] [--accelerated SOURCE] | --bypass]
//
// INPUT.wav must be a regular file, or "-" for a stream on standard input, recorded at 4 kHz to
// 768 kHz; it is read block by block, so memory stays the same whatever its length or sample
// rate. OUTPUT.wav is a new or a regular file (a link is followed) in a folder that exists,
// and never the input; an output longer than a WAV header can hold is refused before any work,
// and no file is left behind by a run that fails or is killed.
//
// --level takes the application's level names (balanced, strong, very-strong) or a strength
// from 0 to 1 and defaults to balanced, as the application does; --bounds defaults to the
// router's list "0:0.45,1000:1.2,2000:1.6" ("" gives every frequency a multiplier of 1). The
// output is 32-bit float with the extensible header and a fact chunk, or 16-bit with --pcm16.
//
// --stream runs the model-based stage instead (its default timing, no optimisation steps):
// --level is its loudness, --bounds shapes its gain limit, --variant picks the voice variant and
// --accelerated loads an accelerated model ("bundled" or a folder with "c" and "d"), and fails
// when it does not load. --bypass
// runs that stage in bypass mode (the input delayed by 400 samples).

#include "engine/EngineError.h"
#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "engine/model/StreamProtector.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "tools/lib/FloatWav.h"
#include "tools/lib/LevelOption.h"
#include "tools/lib/RecordingRate.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRate = 16000;
constexpr std::size_t kBlock = 160;
constexpr const char* kUsage =
    "usage: vvx_protect_wav INPUT.wav OUTPUT.wav [--level LEVEL] [--bounds LIST] [--pcm16]\n"
    "                       [--stream [--variant N] [--accelerated SOURCE] | --bypass]\n"
    "  INPUT.wav a WAV file at 4000 to 768000 Hz, or - to read one from standard input\n"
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
    if (options.accelerated && !options.stream) {
        problem = "--accelerated needs --stream";
        return std::nullopt;
    }
    if (positional.size() != 2) {
        problem = positional.size() < 2 ? "want an input and an output file"
                                        : "too many files: want one input and one output";
        return std::nullopt;
    }
    options.input = positional[0];
    options.output = positional[1];
    return options;
}

// The output file, in the encoding asked for.
class Output {
  public:
    // Refuses, before any file is made, an expected length the header can't hold.
    Output(const std::string& path, bool pcm16, std::uint64_t expected)
        : writer_(open(path, pcm16, expected)) {}
    void append(std::span<const float> samples) {
        std::visit([&](auto& writer) { writer.append(samples); }, writer_);
    }
    void finish() {
        std::visit([](auto& writer) { writer.finish(); }, writer_);
    }

  private:
    using Writers = std::variant<vvx::engine::Wav::Writer, vvx::tools::FloatWavWriter>;
    static Writers open(const std::string& path, bool pcm16, std::uint64_t expected) {
        if (pcm16)
            return Writers(std::in_place_type<vvx::engine::Wav::Writer>, path, kRate,
                           vvx::engine::Wav::Encoding::pcm16, expected);
        return Writers(std::in_place_type<vvx::tools::FloatWavWriter>, path, kRate, expected);
    }
    Writers writer_;
};

// The number of 16 kHz samples that last as long as frames at rate.
std::uint64_t lengthAt16k(std::uint64_t frames, std::int64_t rate) {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(frames) * kRate / static_cast<double>(rate)));
}

// Reads the input in blocks and carries each through the resampler and the stage straight into
// the output file, so memory stays the same whatever the input's length or sample rate. The
// output has the input's duration: after the input, silence pushes out what the converters
// hold back, and what comes out past that duration is dropped.
class Pipeline {
  public:
    Pipeline(vvx::engine::Wav::Reader& reader, Output& output, vvx::engine::ProtectionStage& stage)
        : reader_(reader), output_(output), stage_(stage),
          resampler_(static_cast<double>(reader.sampleRate()), kRate),
          // About one stage block of output per read, whatever the input's rate.
          samples_(std::clamp<std::size_t>(
              static_cast<std::size_t>(static_cast<double>(kBlock) *
                                       static_cast<double>(reader.sampleRate()) / kRate),
              1, 1 << 16)) {
        if (const auto frames = reader.frames())
            length_ = lengthAt16k(*frames, reader.sampleRate());
        pending_.reserve(kBlock);
    }

    // The number of 16 kHz samples written.
    std::uint64_t run() {
        std::uint64_t frames = 0;
        for (;;) {
            const std::size_t n = reader_.read(samples_);
            if (n == 0) break;
            frames += n;
            resample(std::span<const float>(samples_).first(n));
        }
        length_ = lengthAt16k(frames, reader_.sampleRate());
        std::fill(samples_.begin(), samples_.end(), 0.0f);
        while (resampled_ < *length_)
            resample(samples_);
        if (!pending_.empty()) emit(stage_.process(pending_));
        const std::vector<float> silence(kBlock, 0.0f);
        while (written_ < *length_)
            emit(stage_.process(silence));
        return written_;
    }

  private:
    // How much of what is offered still fits the output's duration, once that is known.
    std::uint64_t room(std::uint64_t done, std::size_t offered) const {
        if (!length_) return offered;
        return std::min<std::uint64_t>(offered, *length_ > done ? *length_ - done : 0);
    }
    void resample(std::span<const float> block) {
        const std::vector<float> out = resampler_.process(block);
        const auto take = room(resampled_, out.size());
        resampled_ += take;
        for (std::size_t at = 0; at < take; ++at) {
            pending_.push_back(out[at]);
            if (pending_.size() == kBlock) {
                emit(stage_.process(pending_));
                pending_.clear();
            }
        }
    }
    void emit(const std::vector<float>& out) {
        const auto take = room(written_, out.size());
        output_.append(std::span(out).first(static_cast<std::size_t>(take)));
        written_ += take;
    }

    vvx::engine::Wav::Reader& reader_;
    Output& output_;
    vvx::engine::ProtectionStage& stage_;
    vvx::engine::StreamResampler resampler_;
    std::vector<float> samples_;
    std::vector<float> pending_;
    std::optional<std::uint64_t> length_; // known from the header, or at the input's end
    std::uint64_t resampled_ = 0;
    std::uint64_t written_ = 0;
};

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
        const bool fromStdin = options->input == "-";
        if (!fromStdin) refuseSameFile(options->input, options->output);
        Wav::Reader reader = fromStdin ? Wav::Reader::stream(STDIN_FILENO, "standard input")
                                       : Wav::Reader::open(options->input);
        if (const auto odd = vvx::tools::unrecordedRate(reader.sampleRate()))
            throw EngineError(*odd);
        const fs::path folder = fs::path(options->output).parent_path();
        if (!fs::is_directory(folder.empty() ? "." : folder))
            throw EngineError("no folder " + folder.string() + " to write " + options->output +
                              " in");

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
            auto protector = std::make_unique<model::StreamProtector>(
                config, std::make_shared<const model::DSP>());
            if (config.acceleratedSource && !config.bypass &&
                !(protector->model() && protector->model()->acceleratedFrames() > 0))
                throw EngineError("the accelerated model \"" + *config.acceleratedSource +
                                  "\" could not be loaded");
            stage = std::move(protector);
        } else {
            stage = std::make_unique<FrameStage>(options->bounds, options->level);
        }
        const auto expected =
            reader.frames() ? lengthAt16k(*reader.frames(), reader.sampleRate()) : std::uint64_t{0};
        Output output(options->output, options->pcm16, expected);
        stage->warmUp(std::nullopt);
        const std::uint64_t length = Pipeline(reader, output, *stage).run();
        output.finish();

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
