/*
 * Tests AutoGain, which measures the level and peak of each rate / 100-sample frame, decides a
 * gain in dB once a run of speech is accepted above the noise floor, ramps toward that gain over
 * the next frame, and can later ease the boost out of pauses through easeBlock. It also tests the
 * softClip curve. Inputs are square waves, so level and peak both equal the nominal dB, and the
 * silence sentinel yields exact zeros. easeBlock works on the history that earlier process calls
 * built, so each test calls process first.
 */
#include "engine/echo/AutoGain.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vvx::engine::AutoGain;
using vvx::engine::EngineError;
using vvx::engine::softClip;

namespace {

constexpr int rate = 16000;
// One frame at 16 kHz, matching AutoGain's rate / 100 frame size.
constexpr int frame = 160;

// Frames whose level and peak both measure `dB` exactly: a square wave of that amplitude.
std::vector<float> frames(int count, float dB) {
    // Any dB at or below -200 gives amplitude 0, so the silence sentinel yields exact zeros;
    // otherwise, for example, -40 dB gives 0.01.
    const float a = dB <= -200 ? 0.f : std::pow(10.f, dB / 20.f);
    std::vector<float> out(static_cast<std::size_t>(count) * frame);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (i % 2 ? -a : a);
    return out;
}

constexpr float silence = -1000;

void feedFrames(AutoGain& agc, int count, float dB) {
    agc.process(frames(count, dB));
}

} // namespace

TEST(AutoGain, SilenceLeavesTheGainAloneAndDropsTheFloor) {
    AutoGain agc(rate);
    // One silent frame already brings the noise estimate to -120 dB, and fifty more hold it there
    // within 0.05 dB; with no accepted speech, the gain stays at 0 dB and zeros pass through
    // unchanged.
    agc.process(frames(1, silence));
    EXPECT_NEAR(agc.noiseDB(), -120.f, 1e-3);
    const auto out = agc.process(frames(50, silence));
    EXPECT_FALSE(agc.levelDB().has_value());
    EXPECT_EQ(agc.gainDB(), 0.f);
    EXPECT_NEAR(agc.noiseDB(), -120.f, 0.05);
    for (float s : out)
        ASSERT_EQ(s, 0.f);
}

TEST(AutoGain, ToneAfterAFloorCountsFromItsFifteenthFrameAndRampsTheGain) {
    AutoGain agc(rate);
    // Thirty frames at -70 dB set the floor; the -50 dB tone stands 20 dB above it, yet no level
    // is accepted before its fifteenth frame.
    feedFrames(agc, 30, -70);
    for (int i = 1; i <= 14; ++i) {
        feedFrames(agc, 1, -50);
        ASSERT_FALSE(agc.levelDB().has_value()) << "frame " << i;
        ASSERT_EQ(agc.gainDB(), 0.f) << "frame " << i;
    }
    feedFrames(agc, 1, -50);
    ASSERT_TRUE(agc.levelDB().has_value());
    EXPECT_NEAR(*agc.levelDB(), -50.f, 1e-3);
    // The decision is -22 dB minus the accepted level: -22 - (-50) = 28 dB.
    EXPECT_NEAR(agc.gainDB(), 28.f, 1e-3);

    // The next frame carries a linear ramp from unity to the new decision.
    const auto in = frames(2, -50);
    // The new gain starts with this frame: sample 0 is still at unity, sample 80 is halfway at 1 +
    // (25.12 - 1) × 0.5 ≈ 13.06, and the second frame is entirely at 10^(28/20) ≈ 25.12.
    const auto out = agc.process(in);
    const float target = std::pow(10.f, 28.f / 20.f);
    EXPECT_FLOAT_EQ(out[0], in[0]);
    EXPECT_NEAR(out[80] / in[80], 1.f + (target - 1.f) * 80.f / 160.f, 1e-3);
    EXPECT_NEAR(out[frame] / in[frame], target, 1e-3);
    EXPECT_NEAR(out[2 * frame - 1] / in[2 * frame - 1], target, 1e-3);
}

TEST(AutoGain, DecisionIsHeldBetweenMinAndMaxGain) {
    struct Case {
        float speakerDB, gainDB;
    };
    // -22 minus the level, clamped to [-10, 30]: -40 gives 18, -60 would give 38 and is held at
    // 30, -5 would give -17 and is held at -10, and -22 gives 0.
    for (auto c : {Case{-40, 18}, Case{-60, 30}, Case{-5, -10}, Case{-22, 0}}) {
        AutoGain agc(rate);
        feedFrames(agc, 10, silence);
        feedFrames(agc, 100, c.speakerDB);
        EXPECT_NEAR(agc.gainDB(), c.gainDB, 1e-3) << "speaker at " << c.speakerDB << " dB";
    }
}

TEST(AutoGain, PeakCeilingCutsAtOnceAndTheCutStaysThroughPauses) {
    AutoGain agc(rate);
    feedFrames(agc, 10, silence);
    // A -32 dB speaker gives -22 + 32 = 10 dB.
    feedFrames(agc, 20, -32);
    ASSERT_NEAR(agc.gainDB(), 10.f, 1e-3);

    auto spike = frames(1, silence);
    // A lone -3 dB peak at a gain of 10 dB would come out at +7 dB; the cut to 2 dB lets it out at
    // -1 dB.
    spike[70] = std::pow(10.f, -3.f / 20.f);
    agc.process(spike);
    EXPECT_NEAR(agc.gainDB(), 2.f, 1e-3);

    // Silent frames leave the decision alone, so the cut is not undone during the pause.
    feedFrames(agc, 30, silence);
    EXPECT_NEAR(agc.gainDB(), 2.f, 1e-3);
}

TEST(AutoGain, AfterFiftyAcceptedFramesTheDecisionIsSlewLimited) {
    // Settle on a speaker at -40 dB (gain 18), then the speaker changes by 12 dB.
    auto settled = [] {
        AutoGain agc(rate);
        feedFrames(agc, 10, silence);
        // Fourteen frames before acceptance, then sixty accepted frames, which is past the fifty
        // after which changes are slew-limited.
        feedFrames(agc, 14 + 60, -40);
        return agc;
    };
    {
        AutoGain agc = settled();
        ASSERT_NEAR(agc.gainDB(), 18.f, 1e-3);
        feedFrames(agc, 1, -52);
        // A rise of 0.06 dB per frame: 100 frames give 18 + 6 = 24, and 200 frames reach the
        // target of -22 + 52 = 30.
        EXPECT_NEAR(agc.gainDB(), 18.06f, 1e-4) << "rises by 0.06 dB per frame";
        feedFrames(agc, 99, -52);
        EXPECT_NEAR(agc.gainDB(), 24.f, 1e-3);
        feedFrames(agc, 100, -52);
        EXPECT_NEAR(agc.gainDB(), 30.f, 0.1) << "a 12 dB rise is followed in 200 frames";
    }
    {
        AutoGain agc = settled();
        feedFrames(agc, 1, -28);
        // A fall of 0.2 dB per frame toward -22 + 28 = 6: 10 frames give 16, and the 12 dB drop is
        // complete after 60 frames.
        EXPECT_NEAR(agc.gainDB(), 17.8f, 1e-4) << "falls by 0.2 dB per frame";
        feedFrames(agc, 9, -28);
        EXPECT_NEAR(agc.gainDB(), 16.f, 1e-3);
        feedFrames(agc, 290, -28);
        EXPECT_NEAR(agc.gainDB(), 6.f, 0.01);
    }
}

TEST(AutoGain, EasingKeepsSpeechAndItsSurroundingsAndTakesTheBoostOutOfPauses) {
    // Frames 0-19 silence, 20-59 speech at -40 dB (gain 18), 60-119 pause, 120-149 speech.
    AutoGain agc(rate);
    feedFrames(agc, 20, silence);
    feedFrames(agc, 40, -40);
    feedFrames(agc, 60, silence);
    feedFrames(agc, 30, -40);
    ASSERT_NEAR(agc.gainDB(), 18.f, 1e-3);

    // Ease a signal of ones over 155 frames: the last five are not analysed yet.
    const auto eased = agc.easeBlock(std::vector<float>(155 * frame, 1.f));
    auto at = [&](int f, int i) { return eased[static_cast<std::size_t>(f * frame + i)]; };

    // Frames 0 to 79 stay at exactly 1, which covers the speech at 20 to 59 and the twenty frames
    // after it.
    for (int f = 0; f < 80; ++f) {
        for (int i = 0; i < frame; ++i)
            ASSERT_EQ(at(f, i), 1.f) << "frame " << f;
    }
    // Frame 80 is 21 frames after the last voiced one: its target is 10^(-18/20).
    const float pause = std::pow(10.f, -18.f / 20.f);
    EXPECT_LT(at(80, 0), 1.f);
    // From frame 80 the factor falls strictly, sample by sample, toward 10^(-18/20) ≈ 0.126, which
    // takes the 18 dB boost back out, and it ends frame 107 less than 0.03 above that.
    for (int f = 80; f < 108; ++f) {
        for (int i = 1; i < frame; ++i)
            ASSERT_LT(at(f, i), at(f, i - 1)) << "frame " << f;
    }
    EXPECT_GT(at(107, frame - 1), pause);
    EXPECT_LT(at(107, frame - 1), pause + 0.03f);
    // Frame 108 is 12 frames before the speech at 120: the easing rises again.
    EXPECT_GT(at(108, 0), at(107, frame - 1));
    // Frame 154 lies inside the speech that starts at 120 and is back at unity.
    EXPECT_NEAR(at(154, frame - 1), 1.f, 1e-4);
}

TEST(AutoGain, EasingOffPassesBlocksThroughAndHistoryStaysBounded) {
    for (bool ease : {false, true}) {
        AutoGain::Settings settings;
        settings.easePauses = ease;
        AutoGain agc(rate, settings);
        std::size_t longest = 0;
        for (int second = 0; second < 30; ++second) {
            // Each three-second cycle has one silent second, when second % 3 is 0, and two seconds
            // at -40 dB.
            const auto block = frames(100, second % 3 ? -40.f : silence);
            const auto gained = agc.process(block);
            const auto eased = agc.easeBlock(gained);
            if (!ease) {
                ASSERT_EQ(eased, gained);
            }
            longest = std::max(longest, agc.historyLength());
        }
        // Over 3000 frames the history never exceeds 125 frames, with or without easing.
        EXPECT_LE(longest, 125u) << "easing " << ease;
    }
}

TEST(AutoGain, RefusesRatesAndSettingsItCannotWorkWith) {
    // 99 and 0 would make rate / 100 zero samples and are refused; 100 gives 1 sample and 44100
    // gives 441.
    EXPECT_THROW(AutoGain(99), EngineError);
    EXPECT_THROW(AutoGain(0), EngineError);
    EXPECT_EQ(AutoGain(100).frameSamples(), 1);
    EXPECT_EQ(AutoGain(44100).frameSamples(), 441);

    struct Case {
        const char* what;
        void (*change)(AutoGain::Settings&);
    };
    const Case cases[] = {
        {"min above max", [](AutoGain::Settings& s) { s.minGainDB = 31; }},
        {"negative speech run", [](AutoGain::Settings& s) { s.speechRunFrames = -1; }},
        {"negative hangover", [](AutoGain::Settings& s) { s.hangoverFrames = -1; }},
        {"negative preroll", [](AutoGain::Settings& s) { s.prerollFrames = -3; }},
    };
    // Each bad setting is refused both at construction and by setSettings, and a refused
    // setSettings keeps the defaults of -10 dB minimum and 20 frames of hangover.
    for (const auto& c : cases) {
        AutoGain::Settings bad;
        c.change(bad);
        EXPECT_THROW(AutoGain(rate, bad), EngineError) << c.what;
        AutoGain agc(rate);
        EXPECT_THROW(agc.setSettings(bad), EngineError) << c.what;
        EXPECT_EQ(agc.settings().minGainDB, -10.f) << c.what;
        EXPECT_EQ(agc.settings().hangoverFrames, 20) << c.what;
    }
    AutoGain::Settings equal;
    // Equal limits are accepted; only a minimum above the maximum is refused.
    equal.minGainDB = equal.maxGainDB = 6;
    EXPECT_NO_THROW(AutoGain(rate, equal));
}

TEST(AutoGain, ResetBehavesLikeANewInstance) {
    AutoGain used(rate);
    used.easeBlock(used.process(frames(90, -40)));
    used.process(frames(1, -30)); // leaves a ramp and a part-filled frame behind
    used.reset();

    AutoGain fresh(rate);
    std::vector<float> input = frames(20, silence);
    const auto speech = frames(80, -45);
    input.insert(input.end(), speech.begin(), speech.end());
    // Identical output, easing and gain require reset to clear everything that process and
    // easeBlock carry between calls.
    EXPECT_EQ(used.process(input), fresh.process(input));
    EXPECT_EQ(used.easeBlock(input), fresh.easeBlock(input));
    EXPECT_EQ(used.gainDB(), fresh.gainDB());
}

TEST(SoftClip, BendsOnlyAboveNineTenthsAndNeverExceedsOne) {
    struct Case {
        float in, out;
    };
    for (auto c : {Case{0.f, 0.f}, Case{-0.5f, -0.5f}, Case{0.9f, 0.9f}, Case{-0.9f, -0.9f},
                   Case{2.f, 1.f}, Case{-5.f, -1.f}}) {
        // Up to 0.9 in magnitude the input passes unchanged, and far beyond it the output is
        // exactly 1 or -1.
        EXPECT_EQ(softClip(c.in), c.out) << c.in;
    }
    EXPECT_NEAR(softClip(1.f), 0.97616f, 1e-5);
    EXPECT_NEAR(softClip(-1.f), -0.97616f, 1e-5);
    // Above 0.9 the curve never exceeds 1 and never decreases, checked in steps of 0.01 up to 3.
    for (float x = 0.9f; x < 3.f; x += 0.01f) {
        ASSERT_LE(softClip(x), 1.f);
        ASSERT_GE(softClip(x + 0.01f), softClip(x)) << x;
    }
}
