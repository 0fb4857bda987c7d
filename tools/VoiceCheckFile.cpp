// Runs Voice Check's whole classifier over a file on a virtual clock, as the application's
// file test source feeds it (half a second per tick, in a loop), and prints every verdict
// change of the feed with its time since start, then how long the first decided verdict took,
// the verdict at the end and the shares of the last minute. This is how the shipped network is
// measured end to end.
//
//   vvx_voice_check_file INPUT.wav [--seconds N] [--model PATH]
//   vvx_voice_check_file INPUT.f32 --raw [--seconds N] [--model PATH]
//
// A WAV file of any rate and channel count is read by the engine's reader, channels averaged,
// and resampled to 16 kHz; anything else it can't read is refused. --raw reads the file as
// bare mono 32-bit float samples at 16 kHz instead. A WAV file's rate must be one recordings
// are made at (4000 to 768000 Hz). --seconds, more than 0 and at most a day, defaults to the
// file's length; --model to the shipped VoiceCheck.safetensors.

#include "app/voicecheck/FeedClock.h"
#include "app/voicecheck/VoiceCheck.h"
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/VoiceNet.h"
#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "platform/BundleResource.h"
#include "platform/ManualExecutor.h"
#include "tools/lib/RecordingRate.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vvx::voicecheck;

const char* name(VoiceCheckFeed::Verdict verdict) {
    switch (verdict) {
    case VoiceCheckFeed::Verdict::quiet:
        return "quiet";
    case VoiceCheckFeed::Verdict::unsure:
        return "unsure";
    case VoiceCheckFeed::Verdict::human:
        return "human";
    case VoiceCheckFeed::Verdict::ai:
        return "ai";
    }
    return "?";
}

std::vector<float> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() % sizeof(float) != 0)
        throw std::runtime_error(path +
                                 " is not raw 32-bit float: its length is not a multiple of 4");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The whole file at the classifier's rate, flushed so its end is not held back in the filter.
std::vector<float> readWav(const std::string& path) {
    const vvx::engine::Wav::Audio audio = vvx::engine::Wav::read(path);
    // Checked before resampling, which at a made-up rate would make gigabytes of a small file.
    if (const auto problem = vvx::tools::unrecordedRate(audio.sampleRate))
        throw std::runtime_error(*problem);
    if (audio.sampleRate == static_cast<std::int64_t>(VoiceCheck::rate)) return audio.samples;
    vvx::engine::StreamResampler resampler(static_cast<double>(audio.sampleRate), VoiceCheck::rate);
    std::vector<float> samples = resampler.process(audio.samples);
    const auto wanted =
        static_cast<std::size_t>(static_cast<double>(audio.samples.size()) * resampler.ratio());
    const std::vector<float> tail(4096, 0.0f);
    while (samples.size() < wanted) {
        const std::vector<float> more = resampler.process(tail);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    samples.resize(wanted);
    return samples;
}

// The longest run: the file plays in a loop, and a day of it is more than any measurement needs.
constexpr double kMaxSeconds = 24 * 60 * 60;

double secondsArgument(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kMaxSeconds)
        throw std::invalid_argument("bad --seconds \"" + text +
                                    "\" (want a number of seconds above 0 and at most 86400)");
    return value;
}

struct Options {
    std::string input;
    bool raw = false;
    std::optional<double> seconds;
    std::optional<std::filesystem::path> model;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--raw")
            options.raw = true;
        else if (argument == "--seconds" && hasValue)
            options.seconds = secondsArgument(argv[++i]);
        else if (argument == "--model" && hasValue)
            options.model = argv[++i];
        else if (argument.starts_with("--") || !options.input.empty())
            throw std::invalid_argument("unexpected argument " + argument);
        else
            options.input = argument;
    }
    if (options.input.empty()) throw std::invalid_argument("no input file");
    return options;
}

int run(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::cerr << "vvx_voice_check_file: " << error.what()
                  << "\nusage: vvx_voice_check_file INPUT.wav [--seconds N] [--model PATH]\n"
                     "       vvx_voice_check_file INPUT.f32 --raw [--seconds N] [--model PATH]\n";
        return 2;
    }
    const auto samples = options.raw ? readRaw(options.input) : readWav(options.input);
    if (samples.empty()) throw std::runtime_error("no samples in " + options.input);
    const double seconds =
        options.seconds.value_or(static_cast<double>(samples.size()) / VoiceCheck::rate);
    const std::optional<std::filesystem::path> model =
        options.model ? options.model : vvx::platform::bundleResource("VoiceCheck", "safetensors");

    vvx::platform::ManualExecutor loop;
    const FeedClock clock(loop, 0.0);
    VoiceCheckFeed feed([&] { return clock.now(); });
    VoiceCheck check(
        loop, loop,
        {.openTap = {},
         .locateModel = [&] { return model; },
         .loadModel = [](const std::filesystem::path& path) -> std::unique_ptr<VoiceModel> {
             return VoiceNet::load(path);
         }});
    std::size_t position = 0;
    check.setTestSource([&] {
        std::vector<float> chunk(8000);
        for (float& x : chunk) {
            x = samples[position];
            position = (position + 1) % samples.size();
        }
        return chunk;
    });
    std::optional<double> firstDecided;
    int flips = 0;
    check.setOnReading([&](const Reading& r) {
        const auto before = feed.verdict();
        feed.push(r, clock.now());
        if (feed.verdict() == before) return;
        ++flips;
        std::printf("%7.1f s  %-6s  human %.3f ai %.3f other %.3f\n", clock.now(),
                    name(feed.verdict()), static_cast<double>(r.human), static_cast<double>(r.ai),
                    static_cast<double>(r.other));
        const bool decided = feed.verdict() == VoiceCheckFeed::Verdict::human ||
                             feed.verdict() == VoiceCheckFeed::Verdict::ai;
        if (decided && !firstDecided) firstDecided = clock.now();
    });
    check.setOnLevels(
        [&](const std::vector<float>& levels) { feed.appendLevels(levels, clock.now()); });
    check.start();
    loop.runPending();
    loop.advance(static_cast<std::int64_t>(seconds * 1e9));

    const auto shares = feed.shares();
    std::printf("verdict changes %d; first decided verdict %s; final verdict %s", flips,
                firstDecided ? (std::to_string(*firstDecided) + " s").c_str() : "never",
                name(feed.verdict()));
    if (shares)
        std::printf("; last minute human %.3f ai %.3f other %.3f", shares->human, shares->ai,
                    shares->other);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vvx_voice_check_file: " << error.what() << "\n";
        return 1;
    }
}
