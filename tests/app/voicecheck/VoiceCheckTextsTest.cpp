// Voice Check's words and the popover button's motion.
#include "app/voicecheck/VoiceCheckTexts.h"
#include "app/voicecheck/ButtonMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vvx::voicecheck {
namespace {

// Each share is rounded to a whole percent separately, so 0.125 and 0.875 give 13% and 88%, which
// sum to 101%. Missing shares show an en dash in every slot, and a NaN share shows a dash in its
// own slot.
TEST(VoiceCheckTextsTest, KeyValuesAreWholePercentagesRoundedOnTheirOwn) {
    using Values = std::array<std::string, 3>;
    EXPECT_EQ(texts::keyValues(std::nullopt), (Values{"\u2013", "\u2013", "\u2013"}));
    EXPECT_EQ(texts::keyValues(VoiceCheckFeed::Shares{0.125, 0.0, 0.875}),
              (Values{"13%", "0%", "88%"}));
    EXPECT_EQ(texts::keyValues(VoiceCheckFeed::Shares{0.4167, 1.0, 0.004}),
              (Values{"42%", "100%", "0%"}));
    EXPECT_EQ(texts::keyValues(VoiceCheckFeed::Shares{std::nan(""), 0.5, 0.5})[0], "\u2013");
}

// The lean word switches to Human or AI only beyond ±0.32 of human minus ai: {0.7, 0.3, 0} leans
// 0.4 and reads Human, while exactly 0.32 either way reads Unsure.
TEST(VoiceCheckTextsTest, LeanValueAndHeadline) {
    struct Case {
        Reading reading;
        std::string_view value;
    } cases[] = {{{0.32f, 0, 0.68f}, "Unsure"}, // exactly the threshold: not beyond it
                 {{0.7f, 0.3f, 0}, "Human"},
                 {{0, 0.32f, 0.68f}, "Unsure"},
                 {{0.3f, 0.7f, 0}, "AI"},
                 {{0, 0, 1}, "Unsure"}};
    for (const auto& c : cases)
        EXPECT_EQ(texts::leanValue(c.reading), c.value) << c.reading.human << " " << c.reading.ai;
    EXPECT_EQ(texts::verdictTitle(VoiceCheckFeed::Verdict::unsure).text, "Listening\u2026");
    EXPECT_TRUE(texts::verdictTitle(VoiceCheckFeed::Verdict::human).human);
    EXPECT_TRUE(texts::verdictTitle(VoiceCheckFeed::Verdict::ai).ai);
    EXPECT_DOUBLE_EQ(texts::verdictTitle(VoiceCheckFeed::Verdict::quiet).opacity, 0.32);
}

// hover takes the state, the time and a reduced-motion flag. Entering at t = 10 closes the eyes
// within 0.07 s and dips the ball by 0.1 s. Frames at 60 per second until about t = 12 bring both
// back to rest, and the motion is settled 2 s later.
TEST(ButtonMotionTest, EnteringBlinksAndWobblesTheAntennaBack) {
    ButtonMotion m;
    m.hover(true, 10, false);
    EXPECT_NEAR(m.eyes(10.07), 0, 1e-9); // shut after 0.07 s
    EXPECT_GT(m.bob(10.1), 0.5);         // the ball dips
    double t = 10.11;
    for (; t < 12; t += 1.0 / 60)
        m.frame(t);
    EXPECT_NEAR(m.eyes(t), 1, 1e-9);
    EXPECT_NEAR(m.bob(t), 0, 1e-3);
    EXPECT_TRUE(m.settled(t + 2));
    // Wobble: the antenna passes its rest position on the way back.
    ButtonMotion w;
    w.hover(true, 0, false);
    bool overshot = false;
    // Sampling every 5 ms catches the bob going below −0.05, past rest, on its way back.
    for (double s = 0.12; s < 1.5; s += 0.005) {
        w.frame(s);
        overshot = overshot || w.bob(s) < -0.05;
    }
    EXPECT_TRUE(overshot);
}

// With reduced motion the eyes stay open and the ball stays still on every frame, yet the
// highlight still reaches 0.12 by t = 1.
TEST(ButtonMotionTest, ReducedMotionOnlyLightsTheCircle) {
    ButtonMotion m;
    m.hover(true, 0, true);
    for (double t = 0; t < 1; t += 0.01) {
        m.frame(t);
        EXPECT_DOUBLE_EQ(m.eyes(t), 1);
        EXPECT_DOUBLE_EQ(m.bob(t), 0);
    }
    EXPECT_NEAR(m.highlight(1, false), 0.12, 1e-9);
}

// highlight takes the time and whether the window is open: it is 0 when idle, 0.08 with the window
// open, and 0.12 while hovered either way. Leaving does not blink and only fades back to 0.08 by t
// = 2.
TEST(ButtonMotionTest, HoverWinsOverTheOpenWindow) {
    ButtonMotion m;
    EXPECT_DOUBLE_EQ(m.highlight(0, false), 0);
    EXPECT_DOUBLE_EQ(m.highlight(0, true), 0.08);
    m.hover(true, 0, false);
    EXPECT_NEAR(m.highlight(1, true), 0.12, 1e-9);
    EXPECT_NEAR(m.highlight(1, false), 0.12, 1e-9);
    m.hover(false, 1, false); // leaving only fades
    EXPECT_DOUBLE_EQ(m.eyes(1.05), 1);
    EXPECT_NEAR(m.highlight(2, true), 0.08, 1e-9);
}

} // namespace
} // namespace vvx::voicecheck
