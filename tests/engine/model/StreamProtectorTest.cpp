// The model-based stage and its range-list parser: construction and its order of errors, the round
// schedule, emission independent of block sizes, silence, bypass, generator accounting and a zero
// limit. Rounds run the stand-in voice model of the built container.

#include "engine/model/StreamProtector.h"
#include "engine/EngineError.h"
#include "engine/model/RangeList.h"
#include "engine/stage/Random.h"
#include "platform/Log.h"
#include "tests/engine/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vvx::engine;
using namespace vvx::engine::model;

namespace {

// Exercises StreamProtector through its public surface. Most stages are built from supported(),
// which sets steps to 0 and auxFlagD to false, because a default ProtectorConfig is refused as
// unsupported; all share one default-constructed DSP held in a static. errorOf turns a thrown
// EngineError into its message, and feed pushes input through process in fixed blocks and
// concatenates whatever each call emits. The tests cover construction checks and their order,
// derived timings, when rounds run and how many random draws they take, determinism across block
// sizes and resets, silence and zero loudness, bypass delay, padTail and range-list parsing.
ProtectorConfig supported() {
    ProtectorConfig c;
    c.steps = 0;
    c.auxFlagD = false;
    return c;
}

std::shared_ptr<const DSP> shippedDsp() {
    static const auto dsp = std::make_shared<const DSP>();
    return dsp;
}

std::string errorOf(const std::function<void()>& f) {
    // Returns an empty string when nothing is thrown, so an expected message is compared against
    // ""; exceptions of other types propagate and fail the test.
    try {
        f();
    } catch (const EngineError& e) {
        return e.message();
    }
    return "";
}

std::vector<float> feed(StreamProtector& stage, const std::vector<float>& input,
                        std::size_t block) {
    std::vector<float> out;
    // The last block is cut to what remains: 5000 samples in blocks of 237 give 21 full blocks and
    // one of 23.
    for (std::size_t i = 0; i < input.size(); i += block) {
        const auto ready =
            stage.process(std::span(input).subspan(i, std::min(block, input.size() - i)));
        out.insert(out.end(), ready.begin(), ready.end());
    }
    return out;
}

} // namespace

TEST(StreamProtector, ConstructionOrderAndDerivedValues) {
    const auto dsp = shippedDsp();
    // A default ProtectorConfig is refused as unsupported.
    EXPECT_EQ(errorOf([&] { StreamProtector(ProtectorConfig{}, dsp); }),
              "unsupported configuration");
    ProtectorConfig bypass;
    bypass.bypass = true;
    bypass.weights = "no-such-entry"; // never read in bypass mode
    // In bypass no model or settings are loaded, so the stage reports a null model and no
    // settings.
    const StreamProtector dry(bypass, dsp);
    EXPECT_EQ(dry.model(), nullptr);
    EXPECT_FALSE(dry.settings().has_value());

    const StreamProtector stage(supported(), dsp);
    ASSERT_NE(stage.model(), nullptr);
    ASSERT_TRUE(stage.settings().has_value());
    EXPECT_FLOAT_EQ(stage.settings()->gainLimit, 0.3f);
    EXPECT_FLOAT_EQ(stage.settings()->phaseLimit, 0.1f);
    EXPECT_FALSE(stage.settings()->gainBins.has_value());
    EXPECT_EQ(stage.settings()->maxShift, 160);
    EXPECT_EQ(stage.keepSamples(), 95120);
    EXPECT_EQ(stage.modelFrames(), 500);
    EXPECT_EQ(stage.latencyMs(), 200);
    EXPECT_EQ(stage.expectedDelayMs(), 425.0);
    // A fresh stage's generator state is kGoldenGamma; each draw adds kGoldenGamma, as the count
    // checked after round 0 shows.
    EXPECT_EQ(stage.rngState(), kGoldenGamma);

    struct Case {
        const char* name;
        std::function<void(ProtectorConfig&)> change;
        std::string error;
    };
    const std::string badBounds = "bad bound shape 1:2:3 (want hz:mult,...)";
    // The first and third cases fix the order of checks: a missing weights entry is reported
    // before bad bounds, and bad bounds before the unsupported-configuration check.
    const Case cases[] = {
        {"bad bounds before unsupported",
         [](ProtectorConfig& c) { c = ProtectorConfig{}, c.gainBounds = "1:2:3"; }, badBounds},
        {"bad phase bounds", [](ProtectorConfig& c) { c.phaseBounds = "1:2:3"; }, badBounds},
        {"missing model first",
         [](ProtectorConfig& c) {
             c = ProtectorConfig{}, c.weights = "zz", c.gainBounds = "1:2:3";
         },
         "no entry zz"},
        {"missing variant", [](ProtectorConfig& c) { c.variant = 9; }, "no variant 9"},
        {"steps", [](ProtectorConfig& c) { c.steps = 1; }, "unsupported configuration"},
        {"no model", [](ProtectorConfig& c) { c.useModel = false; }, "unsupported configuration"},
        {"negative variant", [](ProtectorConfig& c) { c.variant = -1; },
         "bad configuration: variant"},
        {"negative shift override", [](ProtectorConfig& c) { c.shiftOverride = -2; },
         "bad configuration: shiftOverride"},
        {"shift NaN", [](ProtectorConfig& c) { c.shiftMs = std::nanf(""); },
         "bad configuration: shiftMs"},
        {"model context infinite",
         [](ProtectorConfig& c) { c.modelContextMs = std::numeric_limits<float>::infinity(); },
         "bad configuration: modelContextMs"},
        {"round under a frame", [](ProtectorConfig& c) { c.roundMs = 5; },
         "bad configuration: roundMs"},
        {"negative look-ahead", [](ProtectorConfig& c) { c.lookaheadMs = -10; },
         "bad configuration: lookaheadMs"},
    };
    // Each case starts from supported(), so its one change is the only cause of the expected
    // error.
    for (const Case& c : cases) {
        ProtectorConfig config = supported();
        c.change(config);
        EXPECT_EQ(errorOf([&] { StreamProtector(config, dsp); }), c.error) << c.name;
    }

    ProtectorConfig bounded = supported();
    bounded.gainBounds = "0:0.5,1000:2";
    EXPECT_FLOAT_EQ(StreamProtector(bounded, dsp).settings()->gainScale().at({100}), 0.6f);
}

// A missing accelerated model does not stop construction: the stage runs without it, reports zero
// accelerated frames and logs exactly one line naming the path it tried.
TEST(StreamProtector, UnavailableAcceleratedModelIsLoggedOnce) {
    vvx::platform::LogCapture log;
    ProtectorConfig config = supported();
    config.acceleratedSource = "/nonexistent";
    const StreamProtector stage(config, shippedDsp());
    EXPECT_EQ(stage.model()->acceleratedFrames(), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(
        log.contains("ProtectEngine: accelerated model unavailable (cannot read /nonexistent/c)"));
    // The bundled accelerated model answers for 560 frames.
    config.acceleratedSource = "bundled";
    EXPECT_EQ(StreamProtector(config, shippedDsp()).model()->acceleratedFrames(), 560);
}

// Nothing is emitted until sample 6600 arrives; that sample starts round 0, which emits 3000
// samples. The next round starts 3200 samples later, at sample 9800, and emits 3200 more.
TEST(StreamProtector, RoundScheduleAndGeneratorAccounting) {
    StreamProtector stage(supported(), shippedDsp());
    const std::vector<float> input = fixtures::voiceLike(9800, 3);
    EXPECT_TRUE(stage.process(std::span(input).first(6599)).empty());
    EXPECT_EQ(stage.stats().rounds, 0);
    // Round 0: frames 0 … 39, two noise arrays of 40 × 201 values and six view draws.
    const auto first = stage.process(std::span(input).subspan(6599, 1));
    EXPECT_EQ(first.size(), 3000u);
    EXPECT_EQ(stage.stats().rounds, 1);
    // Round 0 draws 2 × 40 × 201 = 16080 noise values plus 6 view draws, 16086 in all, each adding
    // kGoldenGamma to the state.
    EXPECT_EQ(stage.rngState(), kGoldenGamma + (2 * 8040 + 6) * kGoldenGamma);
    EXPECT_TRUE(stage.process(std::span(input).subspan(6600, 3199)).empty());
    const auto second = stage.process(std::span(input).subspan(9799, 1));
    EXPECT_EQ(second.size(), 3200u); // up to sample 6,200
    EXPECT_EQ(stage.stats().rounds, 2);
    EXPECT_EQ(stage.stats().modelRounds, 2);
    // rtfs gains one entry per round.
    EXPECT_EQ(stage.stats().rtfs.size(), 2u);

    // The first round is noise alone: small changes around the input.
    float largest = 0.0f;
    // Output index i is compared with input index i, so emitted samples line up with the input
    // samples they come from.
    for (std::size_t i = 0; i < first.size(); ++i)
        largest = std::max(largest, std::abs(first[i] - input[i]));
    EXPECT_GT(largest, 0.0f);
    EXPECT_LT(largest, 0.05f);

    // After a reset the same audio draws the same values.
    stage.reset();
    EXPECT_EQ(stage.rngState(), kGoldenGamma);
    EXPECT_EQ(stage.stats().rounds, 0);
    EXPECT_EQ(stage.process(std::span(input).first(6600)), first);
}

// Fresh stages fed in blocks of 3200, 1000, 160 and 1 samples must emit identical output, flush
// included; the first block size sets the reference.
TEST(StreamProtector, BlockSizesDoNotChangeTheOutput) {
    const std::vector<float> input = fixtures::voiceLike(16000 * 2, 4);
    std::vector<float> reference;
    for (std::size_t block : {3200u, 1000u, 160u, 1u}) {
        SCOPED_TRACE(block);
        StreamProtector stage(supported(), shippedDsp());
        std::vector<float> out = feed(stage, input, block);
        const auto rest = stage.flush();
        out.insert(out.end(), rest.begin(), rest.end());
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference);
        EXPECT_EQ(stage.stats().nonFinite, 0);
    }
    // More than 28000 of the 32000 input samples come out, so the comparison spans several rounds.
    EXPECT_GT(reference.size(), 28000u);
}

// All-zero input must come out as exact zeros, and stats().silent must end up positive.
TEST(StreamProtector, SilenceAndZeroLimitsLeaveTheInput) {
    StreamProtector quiet(supported(), shippedDsp());
    const std::vector<float> silence(20000, 0.0f);
    const auto out = feed(quiet, silence, 160);
    EXPECT_FALSE(out.empty());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_GT(quiet.stats().silent, 0);

    // Loudness 0: every limit is 0, which means no change, not a division by zero.
    StreamProtector muted(supported(), shippedDsp());
    // After loudness 0, each emitted sample must match the input within 1e-5, and no non-finite
    // value may appear.
    muted.setLoudness(0.0f);
    const std::vector<float> input = fixtures::voiceLike(20000, 5);
    const auto same = feed(muted, input, 320);
    ASSERT_FALSE(same.empty());
    for (std::size_t i = 0; i < same.size(); ++i)
        ASSERT_NEAR(same[i], input[i], 1e-5f) << i;
    EXPECT_EQ(muted.stats().nonFinite, 0);
    EXPECT_EQ(muted.loudness(), 0.0f);
}

// In bypass the output is the input delayed by 400 samples, whatever the block size.
TEST(StreamProtector, BypassDelaysByExactly400Samples) {
    ProtectorConfig config;
    config.bypass = true;
    StreamProtector stage(config, shippedDsp());
    stage.warmUp(std::nullopt);
    const std::vector<float> input = fixtures::voiceLike(5000, 6);
    const auto out = feed(stage, input, 237);
    // 5000 samples in minus the 400 held back gives 4600 out.
    ASSERT_EQ(out.size(), input.size() - 400);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
    // At most the 400 delayed samples plus one block of 237 may be held between calls.
    EXPECT_LE(stage.heldSamples(), 400 + 237);
    const auto rest = stage.flush();
    // flush releases the 400 held samples, which are the input's last 400.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), input.end() - 400));
    EXPECT_EQ(rest.size(), 400u);
}

// padTail appends count samples: reflecting starts by repeating the last sample ({1,2,3} plus 2
// gives 3, 2), while zero-padding appends zeros. A reflection of 5 adds only 3 samples, one pass
// over the array, and zero or negative counts leave it unchanged.
TEST(StreamProtector, PadTail) {
    struct Case {
        std::int64_t count;
        bool reflect;
        std::vector<float> expected;
    };
    for (const Case& c :
         {Case{2, true, {1, 2, 3, 3, 2}}, Case{5, true, {1, 2, 3, 3, 2, 1}},
          Case{2, false, {1, 2, 3, 0, 0}}, Case{0, true, {1, 2, 3}}, Case{-1, false, {1, 2, 3}}})
        EXPECT_EQ(StreamProtector::padTail({1, 2, 3}, c.count, c.reflect), c.expected);
}

// Stages that differ only in modelWeight 0 must agree up to sample 2800 and differ by more than
// 1e-3 somewhere from 3000 on, so the model's output steers the later rounds.
TEST(StreamProtector, ModelGuidesFromTheSecondRoundOn) {
    const std::vector<float> input = fixtures::voiceLike(16000, 8);
    ProtectorConfig unguided = supported();
    unguided.modelWeight = 0.0f;
    StreamProtector guidedStage(supported(), shippedDsp());
    StreamProtector plainStage(unguided, shippedDsp());
    const auto guided = feed(guidedStage, input, 1600);
    const auto plain = feed(plainStage, input, 1600);
    ASSERT_EQ(guided.size(), plain.size());
    ASSERT_GT(guided.size(), 6200u);
    // Round 0 emits up to sample 3,000 from noise alone; its field reaches 200 samples further.
    EXPECT_TRUE(std::equal(guided.begin(), guided.begin() + 2800, plain.begin()));
    float apart = 0.0f;
    for (std::size_t i = 3000; i < guided.size(); ++i)
        apart = std::max(apart, std::abs(guided[i] - plain[i]));
    EXPECT_GT(apart, 1e-3f);
}

// Items are a>b pairs of signed integers split on commas, with spaces allowed around them; empty
// items are skipped, and an empty string gives an empty list.
TEST(RangeList, ParsesPairsAndRefusesTheRest) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(rangeList("3 > 5 , 7>9"), (Ranges{{3, 5}, {7, 9}}));
    EXPECT_EQ(rangeList("x>1>2"), (Ranges{{1, 2}}));
    EXPECT_EQ(rangeList(""), Ranges{});
    EXPECT_EQ(rangeList(",,-4>+4,"), (Ranges{{-4, 4}}));
    // One bad item, such as a reversed pair or a lone number after a good pair, refuses the whole
    // list.
    for (const char* bad : {"5>3", "1>2>3", "1", "1>x", "1>2,3"})
        EXPECT_FALSE(rangeList(bad).has_value()) << bad;
}
