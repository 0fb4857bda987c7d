// Runs Voice Check's whole classifier over a file on a virtual clock, as the application's
// file test source feeds it (raw mono 32-bit float at 16 kHz, half a second per tick, in a
// loop), and prints every verdict change of the feed with its time since start, then how
// long the first decided verdict took and the shares of the last minute. This is how the
// shipped network is measured end to end.
//
//   vvx_voice_check_file INPUT.f32 [--seconds N] [--model PATH]
//
// --seconds defaults to the file's length; --model to the shipped VoiceCheck.safetensors.

#include "app/voicecheck/FeedClock.h"
#include "app/voicecheck/VoiceCheck.h"
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/VoiceNet.h"
#include "platform/BundleResource.h"
#include "platform/ManualExecutor.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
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

std::vector<float> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vvx_voice_check_file INPUT.f32 [--seconds N] [--model PATH]\n";
        return 2;
    }
    const auto samples = readSamples(argv[1]);
    double seconds = static_cast<double>(samples.size()) / 16000.0;
    std::optional<std::filesystem::path> model =
        vvx::platform::bundleResource("VoiceCheck", "safetensors");
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (option == "--model")
            model = argv[i + 1];
        else
            throw std::runtime_error("unknown option " + option);
    }
    if (samples.empty()) throw std::runtime_error("no samples in " + std::string(argv[1]));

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
    std::printf("verdict changes %d; first decided verdict %s", flips,
                firstDecided ? (std::to_string(*firstDecided) + " s").c_str() : "never");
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
