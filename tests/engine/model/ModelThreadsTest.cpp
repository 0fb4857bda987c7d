// What the model path shares between threads: a front end used by several threads at once
// (its caches fill under its lock), and a loudness handed to a running stream stage from
// another thread. Run under TSan as well.

#include "engine/model/DSP.h"
#include "engine/model/StreamProtector.h"
#include "tests/engine/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vvx::engine;
using namespace vvx::engine::model;

TEST(ModelThreads, OneFrontEndServesSeveralThreads) {
    const auto dsp =
        std::make_shared<const DSP>(tensor::Array({80, 201}, vvx::tools::standardMelBank()));
    const std::vector<float> audio = fixtures::voiceLike(4000, 9);
    const auto expected = dsp->stft(tensor::Array({4000}, audio)).first;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Lengths shared by every thread and lengths of its own; more than the caches
                // hold, so that they also evict while others read.
                const std::int64_t n = 4000 - 37 * ((i * 4 + t) % 40);
                const std::vector<float> part(audio.begin(), audio.begin() + n);
                const auto [re, im] = dsp->stft(tensor::Array({n}, part));
                const auto back = dsp->istft(re, im, n);
                if (n == 4000 && re.values()[5] != expected.values()[5]) ++mismatches;
                if (std::abs(back.values()[100] - part[100]) > 1e-4f) ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ModelThreads, LoudnessArrivesFromAnotherThread) {
    ProtectorConfig config;
    config.steps = 0;
    config.auxFlagD = false;
    StreamProtector stage(config, std::make_shared<const DSP>());
    const std::vector<float> input = fixtures::voiceLike(16000, 10);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load(); ++i)
            stage.setLoudness(i % 2 == 0 ? 0.5f : 0.75f);
    });
    for (std::size_t at = 0; at < input.size(); at += 800)
        stage.process(std::span(input).subspan(at, 800));
    done = true;
    control.join();
    EXPECT_TRUE(stage.loudness() == 0.5f || stage.loudness() == 0.75f);
    EXPECT_EQ(stage.stats().nonFinite, 0);
}
