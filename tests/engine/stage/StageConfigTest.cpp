/*
 * Checks the reversible text scrambling of a stage's JSON settings and how those settings are
 * parsed from metadata. The scrambled form travels under the metadata key "m". It is restored
 * before the dilation list and lookahead are read from it.
 */
#include "engine/stage/StageConfig.h"
#include "engine/EngineError.h"

#include <gtest/gtest.h>

using namespace vvx::engine;

TEST(StageConfig, ScrambledFormRestoresAndHidesTheText) {
    const std::string json = "{\"d\":[1,2,4,8],\"l\":2}";
    const std::string scrambled = scrambleStageConfig(json);
    // Each character becomes two lower-case hex digits, so the length doubles.
    EXPECT_EQ(scrambled.size(), 2 * json.size());
    EXPECT_EQ(scrambled.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(restoreStageConfig(scrambled), json);

    const auto config = StageConfig::fromMetadata({{"m", scrambled}});
    EXPECT_EQ(config.dilations, (std::vector<int>{1, 2, 4, 8}));
    EXPECT_EQ(config.lookahead, 2);

    // Unknown keys are left alone; an empty layer list is a stage without layers.
    const auto bare =
        StageConfig::fromMetadata({{"m", scrambleStageConfig(R"({"l":0,"d":[],"x":1})")}});
    EXPECT_TRUE(bare.dilations.empty());
    EXPECT_EQ(bare.lookahead, 0);
}

TEST(StageConfig, RestoringRefusesTextThatIsNotHexPairs) {
    // Odd length, a non-hex digit and a space must each throw EngineError. Empty text restores to
    // empty rather than failing.
    for (const char* text : {"a", "zz", "0g", "7b 2"})
        EXPECT_THROW(restoreStageConfig(text), EngineError) << text;
    EXPECT_EQ(restoreStageConfig(""), "");
}
