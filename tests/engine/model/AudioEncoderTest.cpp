// The speech encoder: frame counts through the stem, causality, block discovery and the
// limits it refuses.

#include "engine/model/AudioEncoder.h"
#include "engine/EngineError.h"
#include "engine/tensor/Layout.h"
#include "tests/engine/model/ModelFixtures.h"

#include <gtest/gtest.h>

using namespace vvx::engine;
using namespace vvx::engine::model;
using tensor::Array;

namespace {

// Seeded normal random values, 80 per frame, shaped [1, t, 80]; the same seed gives the same
// features.
Array features(std::int64_t t, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n;
    std::vector<float> v(static_cast<std::size_t>(t * 80));
    for (float& x : v)
        x = n(rng);
    return Array({1, t, 80}, std::move(v));
}

// Copies the file with one array removed, keeping its metadata.
ArrayFile withoutArray(const ArrayFile& file, const std::string& name) {
    auto arrays = file.arrays();
    arrays.erase(name);
    return ArrayFile(std::move(arrays), file.metadata());
}

} // namespace

TEST(AudioEncoder, FrameCountsHalveThroughTheStem) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    for (bool causal : {true, false})
        for (bool mixed : {false, true}) {
            const AudioEncoder encoder(file, "e.", 2, causal, mixed);
            EXPECT_EQ(encoder.blockCount(), 2u);
            // Output frames are t halved and rounded up (1 to 1, 2 to 1, 100 to 50, 101 to 51),
            // each 16 wide, for all four causal and mixed settings.
            for (auto [t, expected] : {std::pair{1, 1}, {2, 1}, {100, 50}, {101, 51}}) {
                const Array y = encoder.forward(features(t, 1));
                EXPECT_EQ(y.shape(), (tensor::Shape{1, expected, 16}));
            }
        }
}

TEST(AudioEncoder, CausalOutputsIgnoreLaterFrames) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    const AudioEncoder encoder(file, "e.", 2, true, false);
    const Array base = features(40, 2);
    const Array y0 = encoder.forward(base);
    for (std::int64_t t : {0, 7, 20, 39}) {
        SCOPED_TRACE(t);
        std::vector<float> changed(base.values().begin(), base.values().end());
        for (std::int64_t m = 0; m < 80; ++m)
            changed[static_cast<std::size_t>(t * 80 + m)] += 3.0f;
        const Array y1 = encoder.forward(Array({1, 40, 80}, changed));
        const std::int64_t unchanged = (t + 1) / 2; // frames before ⌈t / 2⌉
        for (std::int64_t f = 0; f < unchanged; ++f)
            for (std::int64_t d = 0; d < 16; ++d)
                ASSERT_EQ(y0.at({0, f, d}), y1.at({0, f, d})) << f;
        // For t = 7, outputs 0 to 3 must match and output 4 must change; for t = 39, unchanged is
        // 20, every output, so the check is skipped.
        if (unchanged < y0.dim(1)) {
            EXPECT_NE(y0.at({0, unchanged, 0}), y1.at({0, unchanged, 0}));
        }
    }
    // Not causal: an early output sees a later frame.
    const AudioEncoder both(file, "e.", 2, false, false);
    std::vector<float> changed(base.values().begin(), base.values().end());
    // Changes only the last frame, index 39.
    changed[39 * 80] += 3.0f;
    EXPECT_NE(both.forward(base).at({0, 0, 0}),
              both.forward(Array({1, 40, 80}, changed)).at({0, 0, 0}));
}

TEST(AudioEncoder, BlocksEndAtTheFirstMissingQueryWeight) {
    auto design = fixtures::smallDesign();
    design.encoderBlocks = 4;
    const ArrayFile four = vvx::tools::makeStandInVoiceModel(design);
    auto arrays = four.arrays();
    for (const char* s : {"0.w", "0.b", "1.w", "1.b", "2.w", "3.w", "3.b", "4.w", "4.b", "5.w",
                          "5.b", "6.w", "6.b", "7.w", "7.b"})
        arrays.erase(std::string("e.3.") + s);
    // With every listed weight of block 3 removed, the encoder finds three blocks; with only
    // e.3.0.w removed and the rest of block 3 still there, construction fails and names it.
    EXPECT_EQ(AudioEncoder(ArrayFile(arrays, {}), "e.", 2, true, false).blockCount(), 3u);

    try {
        AudioEncoder(withoutArray(four, "e.3.0.w"), "e.", 2, true, false);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(), "missing e.3.0.w");
    }
    // Zero blocks: the final norm of the stem plus positions.
    design.encoderBlocks = 0;
    const AudioEncoder none(vvx::tools::makeStandInVoiceModel(design), "e.", 2, true, false);
    EXPECT_EQ(none.blockCount(), 0u);
    // Ten frames still halve to five with no blocks.
    EXPECT_EQ(none.forward(features(10, 3)).shape(), (tensor::Shape{1, 5, 16}));
}

TEST(AudioEncoder, RefusesHeadsThatDoNotDivideAndFramesPastTheTable) {
    const ArrayFile file = vvx::tools::makeStandInVoiceModel(fixtures::smallDesign());
    // Head counts 0, -2, 3 and 5 are refused, while 2 and 4 are accepted by this test and the
    // others.
    for (std::int64_t heads : {0, -2, 3, 5})
        EXPECT_THROW(AudioEncoder(file, "e.", heads, true, false), EngineError) << heads;
    const AudioEncoder encoder(file, "e.", 4, true, false);
    EXPECT_NO_THROW(encoder.forward(features(128, 4))); // 64 frames, the table's rows
    // 129 frames halve, rounded up, to 65, one more than the 64 the table holds.
    EXPECT_THROW(encoder.forward(features(129, 4)), EngineError);
}
