/*
 * Checks the three protection levels: conversion from raw integers with out-of-range values
 * rejected, their names and delay captions, and the round-time estimate chosen from a CPU brand
 * string with a factor for low-power mode.
 */
#include "app/control/ProtectionLevel.h"

#include <gtest/gtest.h>

namespace {

using namespace vvx::control;

TEST(ProtectionLevel, RawValuesNamesAndCaptions) {
    EXPECT_EQ(protectionLevel(0), ProtectionLevel::balanced);
    EXPECT_EQ(protectionLevel(2), ProtectionLevel::veryStrong);
    EXPECT_FALSE(protectionLevel(3));
    EXPECT_FALSE(protectionLevel(-1));
    // Raw values must run 0, 1, 2 in the order allProtectionLevels lists them.
    std::int64_t expected = 0;
    for (auto level : allProtectionLevels)
        EXPECT_EQ(rawValue(level), expected++);
    EXPECT_EQ(displayName(ProtectionLevel::veryStrong), "Very Strong");
    EXPECT_EQ(levelCaption(150, ProtectionLevel::strong), "Stronger \u00b7 ~150 ms delay");
    EXPECT_EQ(levelCaption(0, ProtectionLevel::veryStrong), "Strongest \u00b7 ~0 ms delay");
    EXPECT_EQ(levelCaption(85, ProtectionLevel::balanced), "Recommended \u00b7 ~85 ms delay");
}

TEST(ProtectionLevel, RoundEstimateFromTheBrandString) {
    struct Case {
        const char* brand;
        double normal;
        double lowPower;
    };
    // Low-power figures are the normal ones times 1.1, such as 25 to 27.5. Matching is
    // case-sensitive: the lowercase brand and the empty string both get the 37 ms fallback, and a
    // brand naming both Pro and Max gets the Max figure.
    const Case cases[] = {
        {"Apple M2 Ultra", 20, 22},          {"Apple M3 Max", 20, 22},
        {"Apple M3 Pro Max", 20, 22},        {"Apple M1 Pro", 25, 27.5},
        {"AMD Ryzen 7 PRO 7840U", 37, 40.7}, {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 37, 40.7},
        {"apple m1 pro", 37, 40.7},          {"", 37, 40.7},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(estimatedRoundMs(c.brand, false), c.normal) << c.brand;
        EXPECT_DOUBLE_EQ(estimatedRoundMs(c.brand, true), c.lowPower) << c.brand;
    }
}

} // namespace
