// The levels' strengths and names, which the tools read from their command lines.

#include "engine/stage/ProtectionLevel.h"

#include <gtest/gtest.h>

namespace vvx::engine {
namespace {

TEST(StageStrength, LevelNamesGiveTheirStrengthsAndNothingElseIsALevel) {
    struct Case {
        const char* name;
        std::optional<ProtectionLevel> level;
        float strength;
    };
    // Only the exact hyphenated lower-case names are levels. Case changes, spaces, camel case,
    // empty text and a number written as text all give nullopt.
    const Case cases[] = {
        {"balanced", ProtectionLevel::balanced, 0.82f},
        {"strong", ProtectionLevel::strong, 0.90f},
        {"very-strong", ProtectionLevel::veryStrong, 1.0f},
        {"Balanced", std::nullopt, 0},
        {"very strong", std::nullopt, 0},
        {"veryStrong", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"0.82", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto level = protectionLevelNamed(c.name);
        EXPECT_EQ(level, c.level) << c.name;
        // Strength is checked only when a level came back. The comparison is exact float equality,
        // so the mapping must yield these very literals.
        if (level) {
            EXPECT_EQ(stageStrength(*level), c.strength) << c.name;
        }
    }
}

} // namespace
} // namespace vvx::engine
