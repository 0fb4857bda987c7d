/*
 * Checks the seeded noise generator against golden values and checks how it advances its state.
 * The generator takes its 64-bit state by reference, moves it forward in place, and returns
 * floats. A given seed must give the same values and the same end state every time. The SplitMix
 * draw functions are checked on single states, and their state is passed by value.
 */
#include "engine/stage/Random.h"

#include <gtest/gtest.h>

using namespace vvx::engine;

// Golden values from random_golden.py beside this file (an independent Python reference).
TEST(Random, GaussianNoiseMatchesIndependentReference) {
    struct Case {
        std::uint64_t seed, endState;
        std::vector<float> values;
    };
    const Case cases[] = {
        {0,
         0xb54cda58fbbee87eULL,
         {-0.45275774598121643f, 0.2077661156654358f, 2.6506056785583496f, -0.4904235005378723f,
          -0.9886041283607483f}},
        {42,
         0xb54cda58fbbee8a8ULL,
         {0.414719820022583f, 0.6526812314987183f, -0.8918857574462891f, 1.326833963394165f,
          1.7295925617218018f}},
        {0xdeadbeefcafef00dULL,
         0x93fa9948c6bdd88bULL,
         {-0.5998134613037109f, -0.8884608149528503f, 1.772680640220642f, -1.2061177492141724f,
          1.1666927337646484f}},
    };
    // Each case checks both the five values and where the state ends. A later call made with the
    // same state variable then starts from the right place.
    for (const auto& c : cases) {
        std::uint64_t state = c.seed;
        auto values = gaussianNoise(5, state);
        EXPECT_EQ(state, c.endState) << c.seed;
        ASSERT_EQ(values.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(values[i], c.values[i], 2e-6f) << c.seed << " #" << i;
    }
}

TEST(Random, DrawsOfOneStateAndStateAdvance) {
    EXPECT_FLOAT_EQ(splitMixUniform(1), 0.33816659450531006f);
    EXPECT_EQ(splitMixInteger(1), 0x5692161d100b05e5ULL);
    // SplitMix64's published first output for seed 0.
    EXPECT_EQ(splitMixInteger(kGoldenGamma), 0xe220a8397b1dcdafULL);

    std::uint64_t state = 7;
    EXPECT_EQ(gaussianNoise(3, state).size(), 3u);
    // Three values advance the state by four gamma steps, not three.
    EXPECT_EQ(state, 7 + 4 * kGoldenGamma);

    state = 7;
    // A zero-length request draws nothing and leaves the state untouched.
    EXPECT_TRUE(gaussianNoise(0, state).empty());
    EXPECT_EQ(state, 7u);

    std::uint64_t a = 99, b = 99;
    // Equal seeds must give equal sequences, element by element.
    EXPECT_EQ(gaussianNoise(64, a), gaussianNoise(64, b));
}
