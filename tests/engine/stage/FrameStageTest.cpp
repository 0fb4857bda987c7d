/*
 * Checks FrameStage, the stage that reshapes audio handed to it in blocks of any size. At level 0,
 * or while the gate stays shut on steady noise, the input comes back unchanged. Output stays
 * within ±1 and recovers after NaN or infinite samples. Samples are released only once a frame's
 * window and lookahead have arrived, and cutting the input into different blocks gives
 * bit-identical output. warmUp and reset return the stage to a fresh stream, and a pending level
 * survives them. Statistics are counted per process call, and parameters that do not fit together
 * fail with fixed EngineError messages.
 */
#include "engine/stage/FrameStage.h"
#include "engine/EngineError.h"
#include "engine/stage/ProtectionLevel.h"
#include "engine/stage/Random.h"
#include "engine/stage/StageConfig.h"
#include "tests/engine/StageFixtures.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vvx::testing::engineErrorOf;

using namespace vvx::engine;
using namespace vvx::testing;
using vvx::tools::makeStandInStageParameters;
using vvx::tools::StandInDesign;

namespace {

// Compares only over the shorter of the two spans, so output that is still short of the input is
// checked only as far as it goes.
float largestDifference(std::span<const float> a, std::span<const float> b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

} // namespace

TEST(FrameStage, LevelZeroOrClosedGateReturnsTheInput) {
    const ArrayFile parameters = makeStandInStageParameters();
    const std::vector<float> speech = speechLike(24000);
    std::uint64_t state = 5;
    std::vector<float> steadyNoise = gaussianNoise(24000, state);
    for (float& v : steadyNoise)
        v *= 0.05f;

    FrameStage silent(parameters, kDefaultBounds, 0.0f);
    const auto atLevelZero = runInBlocks(silent, speech, 160);
    ASSERT_EQ(atLevelZero.size(), returnedAfter(24000, 2));
    // The returned sample i is compared against input sample i, so at level 0 the output lines up
    // with the input.
    EXPECT_LT(largestDifference(atLevelZero, speech), 1e-5f);

    // Steady noise never rises 6 dB above its own floor: the gate stays shut at full level.
    FrameStage full(parameters, kDefaultBounds, 1.0f);
    // A fresh stage is used, so no gate state is carried over from the level-0 run.
    EXPECT_LT(largestDifference(runInBlocks(full, steadyNoise, 160), steadyNoise), 1e-5f);

    // While speech is present at full level the stage does change it.
    FrameStage reshaping(parameters, kDefaultBounds, 1.0f);
    EXPECT_GT(largestDifference(runInBlocks(reshaping, speech, 160), speech), 0.05f);
}

TEST(FrameStage, OutputStaysWithinFullScaleWhateverComesIn) {
    std::vector<float> wild = speechLike(20000);
    for (std::size_t i = 0; i < wild.size(); ++i)
        wild[i] *= 1e6f;
    // NaN and both infinities are mixed into input scaled by a million, so the clamp to ±1 is
    // tested on every kind of bad value.
    wild[5000] = std::numeric_limits<float>::quiet_NaN();
    wild[9000] = std::numeric_limits<float>::infinity();
    wild[9001] = -std::numeric_limits<float>::infinity();
    FrameStage stage(makeStandInStageParameters(), kDefaultBounds, 1.0f);
    const auto out = runInBlocks(stage, wild, 333);
    ASSERT_FALSE(out.empty());
    for (float v : out)
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;

    // A bad sample does not spoil what follows: later speech comes through as it would alone.
    const std::vector<float> speech = speechLike(20000);
    std::vector<float> spoilt = speech;
    spoilt[1000] = std::numeric_limits<float>::quiet_NaN();
    FrameStage clean(makeStandInStageParameters(), kDefaultBounds, 1.0f);
    FrameStage hit(makeStandInStageParameters(), kDefaultBounds, 1.0f);
    const auto a = runInBlocks(clean, speech, 160);
    const auto b = runInBlocks(hit, spoilt, 160);
    for (float v : b)
        ASSERT_TRUE(std::isfinite(v));
    // From sample 15000 on, long after the NaN at 1000, both streams must agree within 0.02. The
    // bad sample therefore leaves no lasting state.
    EXPECT_LT(largestDifference(std::span(a).subspan(15000), std::span(b).subspan(15000)), 0.02f);
}

TEST(FrameStage, ReturnsSamplesOnceEnoughHaveArrived) {
    // Frame n reads up to stream index 160·n + 199; with lookahead L frame L + 1 completes the
    // first 120 samples, then every frame 160 more.
    for (int lookahead : {0, 2, 5}) {
        SCOPED_TRACE(lookahead);
        StandInDesign design;
        design.lookahead = lookahead;
        FrameStage stage(makeStandInStageParameters(design), kDefaultBounds, 1.0f);
        const std::vector<float> input = speechLike(4000);
        // Frame L+1 needs stream index 160(L+1)+199, so it needs 160(L+1)+200 samples. For
        // lookahead 2 that is 680: nothing comes back through sample 679, and sample 680 releases
        // 120.
        const std::int64_t first = 160 * (lookahead + 1) + 200;

        EXPECT_TRUE(stage.process(std::span(input).first(200)).empty());
        std::int64_t fed = 200;
        while (fed < first - 1) {
            ASSERT_TRUE(stage.process(std::span(input).subspan(fed, 1)).empty()) << fed;
            ++fed;
        }
        const auto opening = stage.process(std::span(input).subspan(fed, 1));
        ++fed;
        EXPECT_EQ(opening.size(), 120u);
        for (int hop = 0; hop < 5; ++hop) {
            // After the opening, 159 more samples return nothing and the 160th returns exactly one
            // hop of 160.
            EXPECT_TRUE(stage.process(std::span(input).subspan(fed, 159)).empty());
            EXPECT_EQ(stage.process(std::span(input).subspan(fed + 159, 1)).size(), 160u);
            fed += 160;
        }
    }
}

TEST(FrameStage, BlockSizeDoesNotChangeTheOutput) {
    // 12000 samples take the input buffer through its 4096-sample trim twice.
    const std::vector<float> input = speechLike(12000);
    const ArrayFile parameters = makeStandInStageParameters();
    FrameStage whole(parameters, kDefaultBounds, 1.0f);
    const auto reference = whole.process(input);
    EXPECT_EQ(reference.size(), returnedAfter(12000, 2));
    // A block of 4097 exceeds the 4096-sample trim, and a block of 1 reaches it one sample at a
    // time. Both must match the single whole call exactly.
    for (std::size_t block : {1u, 7u, 160u, 4097u}) {
        FrameStage split(parameters, kDefaultBounds, 1.0f);
        EXPECT_EQ(runInBlocks(split, input, block), reference) << "blocks of " << block;
    }
}

TEST(FrameStage, WarmUpLeavesAFreshStream) {
    const ArrayFile parameters = makeStandInStageParameters();
    const std::vector<float> input = speechLike(8000);
    FrameStage fresh(parameters, kDefaultBounds, 1.0f);
    const auto expected = runInBlocks(fresh, input, 160);

    // An absent, zero, negative or NaN duration must still leave the stage as fresh as a newly
    // built one.
    for (std::optional<double> seconds : std::initializer_list<std::optional<double>>{
             std::nullopt, 0.0, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        FrameStage stage(parameters, kDefaultBounds, 1.0f);
        runInBlocks(stage, speechLike(3000, 99), 100); // leave state behind
        stage.warmUp(seconds);
        const ProtectorStats stats = stage.stats();
        // The warm-up's own processing leaves no rounds, time or real-time factors behind.
        EXPECT_EQ(stats.rounds, 0);
        EXPECT_EQ(stats.seconds, 0.0);
        EXPECT_TRUE(stats.rtfs.empty());
        EXPECT_EQ(runInBlocks(stage, input, 160), expected);
    }

    // reset() does the same without the noise.
    FrameStage stage(parameters, kDefaultBounds, 1.0f);
    runInBlocks(stage, speechLike(3000, 99), 100);
    stage.reset();
    EXPECT_EQ(runInBlocks(stage, input, 160), expected);
    // 8000 samples in 160-sample blocks are 50 calls. The 30 calls before reset are not counted,
    // so reset also clears the round count.
    EXPECT_EQ(stage.stats().rounds, 50);
}

TEST(FrameStage, PendingLevelTakesEffectAtTheNextCall) {
    const ArrayFile parameters = makeStandInStageParameters();
    const std::vector<float> input = speechLike(8000);
    FrameStage builtSilent(parameters, kDefaultBounds, 0.0f);
    const auto silent = runInBlocks(builtSilent, input, 160);

    FrameStage lowered(parameters, kDefaultBounds, 1.0f);
    lowered.setLevel(0.5f);
    // Only the last pending level applies at the next process call. The output equals a stage
    // built at level 0, so no trace of 0.5 remains.
    lowered.setLevel(0.0f); // the latest level wins
    EXPECT_EQ(runInBlocks(lowered, input, 160), silent);

    // A level set before a warm-up survives it.
    FrameStage warmed(parameters, kDefaultBounds, 1.0f);
    warmed.setLevel(0.0f);
    warmed.warmUp(0.1);
    // setLevel before warmUp must not be undone by the warm-up's reset.
    EXPECT_EQ(runInBlocks(warmed, input, 160), silent);
}

TEST(FrameStage, CountsRoundsAndKeepsAtMost200RealTimeFactors) {
    FrameStage stage(makeStandInStageParameters(), kDefaultBounds, 1.0f);
    const std::vector<float> block(160, 0.0f);
    // Even an empty call counts as a round and records a real-time factor, so this call and the
    // 199 that follow make 200.
    EXPECT_TRUE(stage.process({}).empty());
    for (int i = 1; i < 200; ++i)
        stage.process(block);
    EXPECT_EQ(stage.stats().rtfs.size(), 200u);
    // Once a 201st factor arrives, the oldest 100 are dropped, leaving 101. Then 49 more give 150,
    // and rounds reach 1 + 199 + 1 + 49 = 250.
    stage.process(block); // the 201st drops the oldest 100
    EXPECT_EQ(stage.stats().rtfs.size(), 101u);
    for (int i = 0; i < 49; ++i)
        stage.process(block);
    const ProtectorStats stats = stage.stats();
    EXPECT_EQ(stats.rounds, 250);
    EXPECT_EQ(stats.rtfs.size(), 150u);
    EXPECT_GT(stats.seconds, 0.0);
    for (double rtf : stats.rtfs)
        EXPECT_GE(rtf, 0.0);
    // Step, overrun, silence, skip and CPU-time counts are optional fields that this stage leaves
    // empty.
    EXPECT_FALSE(stats.steps || stats.overruns || stats.silent || stats.skipped || stats.cpuSeconds)
        << "what the stage does not measure stays absent";
    EXPECT_EQ(stage.latencyMs(), 10);
}

TEST(FrameStage, RefusesParametersThatDoNotHoldTogether) {
    using Arrays = std::map<std::string, Tensor, std::less<>>;
    using Metadata = std::map<std::string, std::string, std::less<>>;
    // The configuration travels scrambled in metadata entry "m". The cases read "d" as the
    // dilation list and "l" as the lookahead.
    const auto config = [](const char* json) {
        return [json](Arrays&, Metadata& metadata) { metadata["m"] = scrambleStageConfig(json); };
    };
    // Grows or shrinks one named array by delta values, so its length no longer fits the
    // configuration.
    const auto resize = [](const char* name, int delta) {
        return [name, delta](Arrays& arrays, Metadata&) {
            arrays[name].values.resize(
                static_cast<std::size_t>(static_cast<int>(arrays[name].values.size()) + delta));
        };
    };
    const struct {
        const char* name;
        std::function<void(Arrays&, Metadata&)> edit;
    } cases[] = {
        {"no configuration", [](Arrays&, Metadata& m) { m.erase("m"); }},
        {"configuration not hex", [](Arrays&, Metadata& m) { m["m"] = "7b2g"; }},
        {"configuration odd length", [](Arrays&, Metadata& m) { m["m"] += "0"; }},
        {"not an object", config("[1,2]")},
        {"no dilations", config("{\"l\":2}")},
        {"no lookahead", config("{\"d\":[1]}")},
        {"dilations not an array", config("{\"d\":1,\"l\":2}")},
        {"fractional dilation", config("{\"d\":[1.5],\"l\":2}")},
        {"dilation 0", config("{\"d\":[1,0],\"l\":2}")},
        {"negative dilation", config("{\"d\":[-1],\"l\":2}")},
        {"huge dilation", config("{\"d\":[18446744073709551615],\"l\":2}")},
        {"negative lookahead", config("{\"d\":[1],\"l\":-1}")},
        {"lookahead a string", config("{\"d\":[1],\"l\":\"2\"}")},
        {"input projection short", resize("i.w", -1)},
        {"depthwise taps long", resize("3.d.w", 3)},
        {"pointwise projection short", resize("0.p.w", -32)},
        {"output bias long", resize("2.o.b", 1)},
        {"head bias of odd length", resize("h.b", 1)},
        {"head projection short", resize("h.w", -1)},
        {"basis short", resize("u", -8)},
        {"band matrix short", resize("m", -201)},
        {"a weight that is NaN",
         [](Arrays& a, Metadata&) {
             // A single non-finite weight anywhere rejects the whole parameter set.
             a["1.o.w"].values[7] = std::numeric_limits<float>::quiet_NaN();
         }},
    };
    // Every inconsistency, whichever check catches it, gives the same "bad data" message.
    for (const auto& c : cases) {
        EXPECT_EQ(engineErrorOf(
                      [&] { FrameStage stage(editedParameters(c.edit), kDefaultBounds, 1.0f); }),
                  "bad data")
            << c.name;
    }
}

// Failures other than inconsistent data keep their own messages: a missing array is named, a bad
// bound list passes through from boundGains, and JSON errors are prefixed "other: ".
TEST(FrameStage, ReportsOtherBuildFailuresToTheCaller) {
    const auto without = [](const char* name) {
        return editedParameters([name](auto& arrays, auto&) { arrays.erase(name); });
    };
    EXPECT_EQ(engineErrorOf([&] { FrameStage(without("u"), kDefaultBounds, 1.0f); }), "missing u");
    EXPECT_EQ(engineErrorOf([&] { FrameStage(without("2.o.b"), kDefaultBounds, 1.0f); }),
              "missing 2.o.b");
    EXPECT_EQ(engineErrorOf([&] { FrameStage(makeStandInStageParameters(), "1000", 1.0f); }),
              "bad bound shape 1000 (want hz:mult,...)");
    // Text that is not JSON fails with the JSON reader's own error.
    const std::string notJson = engineErrorOf([&] {
        FrameStage(editedParameters([](auto&, auto& m) { m["m"] = scrambleStageConfig("{d:"); }),
                   kDefaultBounds, 1.0f);
    });
    EXPECT_TRUE(notJson.starts_with("other: ") && notJson.find("parse") != std::string::npos)
        << notJson;
    // With no bounds text, construction throws nothing.
    EXPECT_EQ(engineErrorOf([&] { FrameStage(makeStandInStageParameters(), std::nullopt, 1.0f); }),
              "(no error)");
}
