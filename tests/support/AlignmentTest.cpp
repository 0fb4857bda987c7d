#include "tests/support/Alignment.h"

#include <gtest/gtest.h>

#include <cstdint>

using vvx::testing::matchWindows;
using vvx::testing::withoutInsertedSilence;

namespace {

std::vector<float> noise(std::size_t n) {
    std::vector<float> v(n);
    std::uint32_t state = 12345;
    for (auto& s : v) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return v;
}

std::vector<float> zeros(std::size_t n) {
    return std::vector<float>(n, 0.0f);
}

} // namespace

TEST(Alignment, EachWindowIsFoundAcrossDropsAndGapsAndItsErrorSeesGain) {
    const auto reference = noise(4800);
    const auto cut = reference.begin() + 2400;
    struct Case {
        const char* what;
        std::vector<float> recording;
        std::ptrdiff_t firstLag, lastLag; // where the first and last windows lie in it
        double error;                     // of every window away from the glitch
    };
    std::vector<Case> cases;
    auto delayed = zeros(1000);
    delayed.insert(delayed.end(), reference.begin(), reference.end());
    cases.push_back({"delayed", delayed, 1000, 1000 + 4320, 0.0});
    auto quieter = delayed;
    for (auto& s : quieter)
        s *= 0.5f;
    cases.push_back({"half as loud", quieter, 1000, 1000 + 4320, 0.5});
    auto trimmed = zeros(700);
    trimmed.insert(trimmed.end(), reference.begin(), cut);
    trimmed.insert(trimmed.end(), cut + 30, reference.end()); // a backlog trim drops 30
    cases.push_back({"30 dropped", trimmed, 700, 700 + 4320 - 30, 0.0});
    auto gap = zeros(300);
    gap.insert(gap.end(), reference.begin(), cut);
    gap.insert(gap.end(), 20, 0.0f); // an underrun adds 20
    gap.insert(gap.end(), cut, reference.end());
    cases.push_back({"20 inserted", gap, 300, 300 + 4320 + 20, 0.0});
    auto late = zeros(300);
    late.insert(late.end(), reference.begin(), cut);
    late.insert(late.end(), 600, 0.0f); // a block late by far more than the slack
    late.insert(late.end(), cut, reference.end());
    cases.push_back({"600 inserted", late, 300, 300 + 4320 + 600, 0.0});

    for (const auto& c : cases) {
        const auto windows = matchWindows(reference, c.recording, 0, reference.size(), 480, 48);
        ASSERT_EQ(windows.size(), 10u) << c.what;
        EXPECT_EQ(windows.front().match.lag, c.firstLag) << c.what;
        EXPECT_EQ(windows.back().match.lag, c.lastLag) << c.what;
        for (const auto& w : windows) {
            if (w.begin == 1920 || w.begin == 2400) continue; // around the glitch
            EXPECT_NEAR(w.relativeError, c.error, 1e-6) << c.what << " at " << w.begin;
            EXPECT_GT(w.match.correlation, 0.999) << c.what << " at " << w.begin;
        }
    }
}

// A late block or a trim inside a window leaves the samples on either side as they were: the
// window still matches, in two parts, and the windows after it follow. (What a trim drops must
// fit the transition left out, a fiftieth of the window.)
TEST(Alignment, AGlitchInsideAWindowIsMatchedInTwoParts) {
    const auto reference = noise(4800);
    const auto cut = reference.begin() + 2640; // halfway through the window at 2400
    const struct {
        const char* what;
        std::ptrdiff_t shift; // samples inserted (or, below 0, dropped) at the cut
    } glitches[] = {{"20 inserted", 20}, {"600 inserted", 600}, {"8 dropped", -8}};
    for (const auto& glitch : glitches) {
        std::vector<float> recording = zeros(500);
        recording.insert(recording.end(), reference.begin(), cut);
        if (glitch.shift > 0)
            recording.insert(recording.end(), static_cast<std::size_t>(glitch.shift), 0.0f);
        recording.insert(recording.end(), cut - std::min<std::ptrdiff_t>(glitch.shift, 0),
                         reference.end());
        const auto windows = matchWindows(reference, recording, 0, reference.size(), 480, 48);
        ASSERT_EQ(windows.size(), 10u) << glitch.what;
        for (const auto& w : windows)
            EXPECT_LT(w.relativeError, 1e-6) << glitch.what << " at " << w.begin;
        EXPECT_EQ(windows.back().match.lag, 500 + 4320 + glitch.shift) << glitch.what;
    }
    // Only a glitch is forgiven: a window that is wrong from one end to the other is not.
    auto changed = zeros(500);
    changed.insert(changed.end(), reference.begin(), reference.end());
    for (std::size_t i = 500 + 2400; i < 500 + 2880; ++i)
        changed[i] = -changed[i];
    const auto windows = matchWindows(reference, changed, 0, reference.size(), 480, 48);
    EXPECT_GT(windows[5].relativeError, 1.0);
    // ... nor does it lead the windows after it astray.
    for (std::size_t i = 6; i < windows.size(); ++i)
        EXPECT_LT(windows[i].relativeError, 1e-6) << "at " << windows[i].begin;
}

// A starved machine can leave several gaps in one window, more than matching in two parts
// forgives; the silence that filled them goes, and only the gaps are forgiven: audio dropped
// stays missing.
TEST(Alignment, GapsOfSilenceCloseUpAndDroppedAudioStaysMissing) {
    const auto reference = noise(4800);
    std::vector<float> recording = zeros(300);
    const auto append = [&](std::size_t from, std::size_t to, std::size_t gap) {
        recording.insert(recording.end(), reference.begin() + static_cast<std::ptrdiff_t>(from),
                         reference.begin() + static_cast<std::ptrdiff_t>(to));
        recording.insert(recording.end(), gap, 0.0f);
    };
    append(0, 1000, 0);
    append(1008, 2450, 20); // 8 dropped at 1000 (a trim)
    append(2450, 2600, 7);  // three gaps inside the window at 2400
    append(2600, 2700, 1);
    append(2700, 4800, 500);

    const auto gapped = matchWindows(reference, recording, 0, reference.size(), 480, 48);
    ASSERT_EQ(gapped.size(), 10u);
    EXPECT_GT(gapped[5].relativeError, 0.1) << "matching in two parts forgives one gap only";

    const auto closed = withoutInsertedSilence(recording);
    EXPECT_EQ(closed.size(), 4800u - 8u);
    const auto windows = matchWindows(reference, closed, 0, reference.size(), 480, 48);
    ASSERT_EQ(windows.size(), 10u);
    for (const auto& w : windows)
        EXPECT_LT(w.relativeError, 1e-6) << "at " << w.begin;
    EXPECT_EQ(windows.back().match.lag, 4320 - 8) << "the dropped audio stays missing";
}
