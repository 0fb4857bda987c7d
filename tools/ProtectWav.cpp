// Protects a WAV file the way a live session does: reads it (channels averaged), resamples it to
// 16 kHz, warms the reshaping stage up, runs it in 10 ms blocks at the given level and bound
// list, and writes the result as a 16 kHz mono 32-bit float WAV of the same duration. The stage
// uses the parameters sealed in the application's accessory.usdz. This is how the stage is
// listened to and measured.
//
//   vvx_protect_wav INPUT.wav OUTPUT.wav [--level X] [--bounds LIST]
//                   [--stream [--variant N] [--accelerated SOURCE] | --bypass]
//
// INPUT.wav must be a regular file, or "-" for a stream on standard input. OUTPUT.wav is a new
// or a regular file (a link is followed), and never the input.
//
// --level defaults to 1.0 (the strongest protection level), --bounds to the router's list
// "0:0.45,1000:1.2,2000:1.6"; --bounds "" gives every frequency a multiplier of 1.
//
// --stream runs the model-based stage instead (its default timing, no optimisation steps):
// --level is its loudness, --bounds shapes its gain limit, --variant picks the voice variant and
// --accelerated loads an accelerated model ("bundled" or a folder with "c" and "d"). --bypass
// runs that stage in bypass mode (the input delayed by 400 samples).

#include "engine/formats/Wav.h"
#include "engine/io/SampleRate.h"
#include "engine/io/StreamResampler.h"
#include "engine/model/StreamProtector.h"
#include "engine/stage/FrameStage.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vvx::engine;

constexpr std::int64_t kRate = 16000;
constexpr std::size_t kBlock = 160;

struct Options {
    std::string input, output;
    float level = 1.0f;
    std::string bounds = "0:0.45,1000:1.2,2000:1.6";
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

// Reads the input in blocks and carries each through the resampler and the stage straight into
// the output file, so memory stays the same whatever the input's length or sample rate. The
// output has the input's duration: after the input, silence pushes out what the converters
// hold back, and what comes out past that duration is dropped.
class Pipeline {
  public:
    Pipeline(Wav::Reader& reader, Wav::Writer& writer, ProtectionStage& stage)
        : reader_(reader), writer_(writer), stage_(stage),
          resampler_(static_cast<double>(reader.sampleRate()), kRate),
          // About one stage block of output per read, whatever the input's rate.
          inputBlock_(std::clamp<std::size_t>(
              static_cast<std::size_t>(static_cast<double>(kBlock) *
                                       static_cast<double>(reader.sampleRate()) / kRate),
              1, 1 << 16)),
          samples_(inputBlock_) {
        if (const auto frames = reader.frames()) length_ = lengthOf(*frames);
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
        length_ = lengthOf(frames);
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
    std::uint64_t lengthOf(std::uint64_t frames) const {
        return static_cast<std::uint64_t>(std::llround(static_cast<double>(frames) * kRate /
                                                       static_cast<double>(reader_.sampleRate())));
    }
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
        writer_.append(std::span(out).first(static_cast<std::size_t>(take)));
        written_ += take;
    }

    Wav::Reader& reader_;
    Wav::Writer& writer_;
    ProtectionStage& stage_;
    StreamResampler resampler_;
    std::size_t inputBlock_;
    std::vector<float> samples_;
    std::vector<float> pending_;
    std::optional<std::uint64_t> length_; // known from the header, or at the input's end
    std::uint64_t resampled_ = 0;
    std::uint64_t written_ = 0;
};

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
        const bool fromStdin = options.input == "-";
        if (!fromStdin) refuseSameFile(options.input, options.output);
        Wav::Reader reader = fromStdin ? Wav::Reader::stream(STDIN_FILENO, "standard input")
                                       : Wav::Reader::open(options.input);
        checkedSampleRate(static_cast<double>(reader.sampleRate()));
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
        const auto expected = reader.frames() ? *reader.frames() * kRate /
                                                    static_cast<std::uint64_t>(reader.sampleRate())
                                              : 0;
        // Refuses an output its header can't hold before any work is done.
        Wav::Writer writer(options.output, kRate, Wav::Encoding::float32, expected);
        stage->warmUp(std::nullopt);
        const std::uint64_t length = Pipeline(reader, writer, *stage).run();
        writer.finish();

        const ProtectorStats stats = stage->stats();
        const double seconds = static_cast<double>(length) / kRate;
        std::cout << "vvx_protect_wav: " << length << " samples (" << seconds << " s) at level "
                  << options.level << ", " << stats.rounds << " blocks, real-time factor "
                  << (seconds > 0 ? stats.seconds / seconds : 0.0);
        if (options.stream)
            std::cout << ", " << stats.modelRounds << " model rounds, " << stats.silent
                      << " silent, " << stats.overruns << " overruns";
        std::cout << "\n";
    } catch (const std::exception& error) {
        std::cerr << "vvx_protect_wav: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
