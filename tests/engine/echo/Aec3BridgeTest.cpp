/*
 * Tests the C bridge to the library's echo canceller, both directly and through EchoCanceller.
 * Creation succeeds only at 16, 32 and 48 kHz, and each render and capture call takes one 10 ms
 * frame. A simulated room echo is then measured before and after cancellation. Reference and
 * microphone are fed in 160-sample pairs, reference first, so each capture call is matched against
 * the far end it follows.
 */
#include "engine/echo/EchoCanceller.h"
#include "engine/echo/aec3_bridge/aec3_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using vvx::engine::EchoCanceller;

namespace {

// Sums the squares in double over the half-open range [from, to), so 10·log10 of a ratio of two
// sums gives a power ratio in dB; an empty range gives 0.
double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double{x[i]} * double{x[i]};
    return sum;
}

} // namespace

TEST(Aec3Bridge, AcceptsOnlyTheLibrarysProcessingRates) {
    for (uint32_t rate : {16000u, 32000u, 48000u}) {
        Aec3Handle* handle = aec3_create(rate);
        ASSERT_NE(handle, nullptr) << rate;
        // rate / 100 samples is one 10 ms frame, for example 160 at 16 kHz and 480 at 48 kHz; the
        // bridge calls take no length, so the buffer must be exactly that size.
        std::vector<float> frame(rate / 100, 0.01f);
        EXPECT_EQ(aec3_render(handle, frame.data()), 0) << rate;
        EXPECT_EQ(aec3_capture(handle, frame.data()), 0) << rate;
        aec3_destroy(handle);
    }
    for (uint32_t rate : {0u, 8000u, 22050u, 44100u, 96000u}) {
        EXPECT_EQ(aec3_create(rate), nullptr) << rate;
    }
    // A null handle must be accepted by destroy without effect.
    aec3_destroy(nullptr);
}

// Noise played through a room with a 120 ms delay, beyond the reach of the library's standard
// filter, is removed from the microphone once the canceller has adapted, while a voice of the
// microphone's own still comes through.
TEST(Aec3Bridge, CancelsADelayedEchoAndKeepsTheNearEnd) {
    constexpr int rate = 16000;
    constexpr int seconds = 12;
    // 120 ms at 16 kHz is 1920 samples.
    constexpr int delay = rate * 120 / 1000;
    // A fixed seed makes the noise, and so the measured ERLE, the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.f, 0.1f);
    std::vector<float> far(rate * seconds);
    for (auto& s : far)
        s = noise(random);
    std::vector<float> mic(far.size(), 0.f);
    // Two echo taps, 1920 and 1960 samples back; starting at delay + 40 keeps i - delay - 40 from
    // going below zero.
    for (std::size_t i = delay + 40; i < mic.size(); ++i) {
        mic[i] = 0.5f * far[i - delay] + 0.2f * far[i - delay - 40];
    }

    EchoCanceller canceller;
    std::vector<float> out;
    // 12 s at 16 kHz is 192000 samples, exactly 1200 blocks of 160, so the output can match the
    // microphone length.
    for (std::size_t at = 0; at < far.size(); at += 160) {
        canceller.feedReference({far.data() + at, 160});
        const auto block = canceller.processCapture({mic.data() + at, 160});
        out.insert(out.end(), block.begin(), block.end());
    }
    ASSERT_EQ(out.size(), mic.size());
    EXPECT_EQ(canceller.failedCalls(), 0);
    // Only the last four seconds count, after 8 s of adaptation; 20 dB of ERLE means the echo
    // power fell below a hundredth of its input.
    const std::size_t from = rate * 8;
    const double erle =
        10 * std::log10(energy(mic, from, mic.size()) / energy(out, from, out.size()));
    EXPECT_GT(erle, 20.0);

    // The far end goes quiet and a near-end tone speaks: most of it survives.
    std::vector<float> tone(rate * 2);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(0.12f * float(i));
    std::vector<float> kept;
    const std::vector<float> silence(160, 0.f);
    for (std::size_t at = 0; at < tone.size(); at += 160) {
        canceller.feedReference(silence);
        const auto block = canceller.processCapture({tone.data() + at, 160});
        kept.insert(kept.end(), block.begin(), block.end());
    }
    // The first second of the tone is skipped while the canceller settles on the silent far end; a
    // loss under 3 dB keeps more than half the tone's power.
    const double loss =
        10 * std::log10(energy(tone, rate, tone.size()) / energy(kept, rate, kept.size()));
    EXPECT_LT(loss, 3.0);
}
