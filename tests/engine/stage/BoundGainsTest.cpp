/*
 * Checks that boundGains reads a list of hz:mult pairs into 201 per-bin multipliers. The cases
 * place a frequency on the nearest 40 Hz bin: 1000 lands on 25, 1020 and 0x1p10 (1024) on 26, and
 * 8000 on 200, while −50 clamps to bin 0. Each bound holds its multiplier up to the next bound's
 * bin, and bins below the first bound stay at 1. Order, spaces, tabs and wide spaces do not
 * matter, empty parts are skipped, and a non-finite or unreadable number is dropped from its
 * piece.
 */
#include "engine/stage/BoundGains.h"
#include "engine/EngineError.h"
#include "tests/support/EngineErrorOf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vvx::testing::engineErrorOf;

using vvx::engine::boundGains;
using vvx::engine::EngineError;

namespace {

// Expected multipliers as runs: {first bin, multiplier} up to the next run's first bin.
using Runs = std::vector<std::pair<int, float>>;

// Each run covers bins from its own first bin up to the next run's first bin, and the last run
// reaches bin 200. The multipliers are compared exactly, as read from the text.
void expectRuns(const std::array<float, 201>& gains, const Runs& runs, const std::string& text) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const int end = r + 1 < runs.size() ? runs[r + 1].first : 201;
        for (int bin = runs[r].first; bin < end; ++bin)
            ASSERT_EQ(gains[static_cast<std::size_t>(bin)], runs[r].second)
                << '"' << text << "\" bin " << bin;
    }
}

} // namespace

TEST(BoundGains, ReadsTheListIntoPerBinMultipliers) {
    const Runs router = {{0, 0.45f}, {25, 1.2f}, {50, 1.6f}};
    const struct {
        std::string text;
        Runs runs;
    } cases[] = {
        {"", {{0, 1.0f}}},
        {",,", {{0, 1.0f}}},
        {"1000:2", {{0, 1.0f}, {25, 2.0f}}},
        {"0:0.45,1000:1.2,2000:1.6", router},
        {"2000:1.6,0:0.45,1000:1.2", router},
        {" 0 : 0.45 ,\t1000:\t1.2\t, 2000 :1.6 ", router},
        {"\u00A00:0.45\u2003,1000:1.2,,2000:1.6", router},
        // A part that does not read is skipped; NaN, infinities and overflow are not numbers.
        {"1000:x:2", {{0, 1.0f}, {25, 2.0f}}},
        {"1000:nan:2", {{0, 1.0f}, {25, 2.0f}}},
        {"inf:1000:2,2000:1e39:-inf:3", {{0, 1.0f}, {25, 2.0f}, {50, 3.0f}}},
        // Of two bounds at one frequency the later wins.
        {"1000:2,1000:3", {{0, 1.0f}, {25, 3.0f}}},
        {"1020:2", {{0, 1.0f}, {26, 2.0f}}},
        {"-50:0.5,8000:4", {{0, 0.5f}, {200, 4.0f}}},
        {"0x1p10:2", {{0, 1.0f}, {26, 2.0f}}},
    };
    // Unsorted input gives the same runs as sorted input, so the reader orders the bounds by
    // frequency itself.
    for (const auto& c : cases)
        expectRuns(boundGains(c.text), c.runs, c.text);
}

// A newline is not skipped like other spaces, and "1,2" fails because each comma-separated piece
// holds only one number.
TEST(BoundGains, RefusesPiecesWithoutExactlyTwoNumbers) {
    for (const std::string text :
         {"1000", "1000:2:3", "0:1,1000", "1000:nan", "1000:\n2", "1000:2\n", ":::", "1,2"}) {
        // The message quotes the whole text rather than only the failing piece, as "0:1,1000"
        // shows.
        EXPECT_EQ(engineErrorOf([&] { boundGains(text); }),
                  "bad bound shape " + text + " (want hz:mult,...)");
    }
}
