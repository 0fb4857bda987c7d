// The stick's screen renderer: clipping, text, the status bar, the boot effect, the transition
// to idle, the lock animation, the meter and the update picture, read back pixel by pixel.
#include "app/accessory/screen/StickScreenRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vvx::accessory {
namespace {

// Fixture shared by the renderer tests: it owns the input record and the level samples the record
// points at, plus helpers that count pixels and render idle frames.
class StickScreenRendererTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reset before painting, so timing and redraw state left by an earlier test cannot carry
        // over into this one.
        stick_screen_reset();
        // A green background means any red or black pixel counted later came from the test's own
        // drawing or render.
        stick_fill_rect(0, 0, kStickScreenWidth, kStickScreenHeight, kStickGreen);
        input.battery = 80;
        // The record holds a pointer into levels, so a test that changes levels[i] is seen by the
        // next render without touching input.
        input.levels = levels.data();
    }

    // Counts pixels of one colour by reading every width × height position through stick_pixel; a
    // full-screen fill gives 135 × 240 = 32400.
    int count(std::uint8_t colour) const {
        int n = 0;
        for (int y = 0; y < kStickScreenHeight; ++y)
            for (int x = 0; x < kStickScreenWidth; ++x)
                n += stick_pixel(x, y) == colour ? 1 : 0;
        return n;
    }
    // Idle with the boot effect already over.
    void idleAt(std::int64_t now) {
        // Only paired is set here; the audio, prompt and upgrade flags keep whatever the test
        // left. Tests call this at 3000 ms or later, after the 2710 ms point where the boot test
        // first sees the status bar.
        input.paired = 1;
        stick_screen_render(input, now);
    }

    StickScreenInput input;
    // Zero-filled, so every meter sample is silent unless a test sets it.
    std::array<std::uint8_t, kStickLevelSamples> levels{};
};

// Worked cases: {-2,-3,5,5} spans x −2..2 and y −3..1, leaving x 0..2 and y 0..1, so 3 × 2 = 6
// pixels. {130,235,10,10} keeps x 130..134 and y 235..239, so 25 pixels. A rectangle wholly off
// screen, or with zero or negative width or height, paints nothing. An oversized one paints the
// whole 135 × 240.
TEST_F(StickScreenRendererTest, RectanglesAreClippedToTheScreen) {
    struct Case {
        std::int32_t x, y, w, h;
        int painted;
    };
    const Case cases[] = {
        {-2, -3, 5, 5, 3 * 2},       {130, 235, 10, 10, 5 * 5},
        {0, 0, 135, 240, 135 * 240}, {135, 0, 5, 5, 0},
        {0, 240, 5, 5, 0},           {-5, 10, 5, 5, 0},
        {10, 10, 0, 5, 0},           {10, 10, 5, 0, 0},
        {10, 10, -3, 5, 0},          {-10, -10, 300, 400, 135 * 240},
    };
    for (const auto& c : cases) {
        // Repaint green for each case; otherwise red from a previous case would be counted again.
        stick_fill_rect(0, 0, kStickScreenWidth, kStickScreenHeight, kStickGreen);
        stick_fill_rect(c.x, c.y, c.w, c.h, kStickRed);
        EXPECT_EQ(count(kStickRed), c.painted) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // Both nibbles of a byte are kept apart.
    stick_fill_rect(0, 0, kStickScreenWidth, kStickScreenHeight, kStickGreen);
    stick_fill_rect(1, 0, 1, 1, kStickOrange);
    EXPECT_EQ(stick_pixel(0, 0), kStickGreen);
    EXPECT_EQ(stick_pixel(1, 0), kStickOrange);
    // Two pixels share a byte, with x 0 in the low nibble and x 1 in the high nibble, so writing
    // one must leave the other intact.
    EXPECT_EQ(stick_framebuffer()[0], (kStickOrange << 4) | kStickGreen);
}

TEST_F(StickScreenRendererTest, TextPrintsUnknownCharactersAsAQuestionMarkAndClips) {
    // "PAIR?" measures 29 pixels per unit of scale, so scale 3 gives 87.
    EXPECT_EQ(stick_text_width("PAIR?", 3), 3 * 29);
    // The return value is the pen's advance for one character at scale 1.
    EXPECT_EQ(stick_draw_text(0, 0, "?", 1, kStickBlack), 6);
    const int question = count(kStickBlack);
    EXPECT_GT(question, 0);
    // A DEL byte, a control byte and a byte above 0x7F must each be drawn as the "?" glyph,
    // lighting the same number of pixels as the "?" just drawn.
    for (const char* odd : {"\x7F", "\x1F", "\xC3"}) {
        stick_fill_rect(0, 0, kStickScreenWidth, kStickScreenHeight, kStickGreen);
        stick_draw_text(0, 0, odd, 1, kStickBlack);
        EXPECT_EQ(count(kStickBlack), question);
        // "?" is 02 01 51 09 06: its first column lights row 1 only.
        EXPECT_EQ(stick_pixel(0, 1), kStickBlack);
        EXPECT_EQ(stick_pixel(0, 0), kStickGreen);
    }
    // Wider than the screen: the rest is cut off at the edge, nothing wraps to the next line.
    stick_fill_rect(0, 0, kStickScreenWidth, kStickScreenHeight, kStickGreen);
    const std::string wide(30, 'H');
    // At scale 2, starting at x 101, the text runs past x 134, the last column.
    stick_draw_text(101, 50, wide.c_str(), 2, kStickBlack);
    EXPECT_EQ(stick_pixel(134, 50), kStickBlack);
    // Row 64 must stay green across the whole width, which it would not if the overflow wrapped
    // onto a line below.
    for (int x = 0; x < kStickScreenWidth; ++x)
        EXPECT_EQ(stick_pixel(x, 64), kStickGreen) << x;
}

// Every row fits a 23-pixel bar filled to battery × 23 / 100, rounded down, after clamping to
// 0..100: 57 gives 13, 14 and 15 give 3, 150 gives 23 and −5 gives 0. Below 15 the frame turns red
// unless the stick is charging.
TEST_F(StickScreenRendererTest, BatteryBarColourAndBolt) {
    struct Case {
        int battery;
        bool charging;
        std::uint8_t frame;
        int bar; // pixels of charge
    };
    const Case cases[] = {{-5, false, kStickRed, 0},  {150, false, kStickBlack, 23},
                          {14, false, kStickRed, 3},  {15, false, kStickBlack, 3},
                          {14, true, kStickBlack, 3}, {57, false, kStickBlack, 13}};
    for (const auto& c : cases) {
        // Reset for each case, so the first idle render draws the status bar instead of skipping
        // it as unchanged.
        stick_screen_reset();
        input.battery = c.battery;
        input.charging = c.charging ? 1 : 0;
        idleAt(3000);
        EXPECT_EQ(stick_pixel(100, 7), c.frame) << c.battery;
        EXPECT_EQ(stick_pixel(127, 11), c.frame) << c.battery;
        int bar = 0;
        // Scans row 12 from x 101 to 124, just inside the frame at x 100, and counts pixels in the
        // frame's colour as charge.
        for (int x = 101; x < 125; ++x)
            bar += stick_pixel(x, 12) == c.frame ? 1 : 0;
        EXPECT_EQ(bar, c.bar) << c.battery;
        // The bolt's first row lights its last three columns.
        EXPECT_EQ(stick_pixel(90, 9), c.charging ? kStickBlack : kStickWhite) << c.battery;
    }
}

TEST_F(StickScreenRendererTest, StatusBarShowsTheLinksAndBlinksAConnectingPhone) {
    input.mac = 0;
    input.phone = 0;
    idleAt(3000);
    // With both links at 0, the mac icon at (9,8) and the phone icon at (43,6) are grey; row 27
    // turns light grey once the status bar is drawn.
    EXPECT_EQ(stick_pixel(9, 8), kStickGrey);
    EXPECT_EQ(stick_pixel(43, 6), kStickGrey);
    EXPECT_EQ(stick_pixel(0, 27), kStickLightGrey);

    input.mac = 2;
    input.phone = 2;
    // This frame is drawn only 100 ms after the last one, yet the changed link states force a
    // redraw.
    idleAt(3100);
    EXPECT_EQ(stick_pixel(9, 8), kStickBlack);
    EXPECT_EQ(stick_pixel(43, 6), kStickBlack);

    input.phone = 1;
    // A connecting phone (1) blinks in 500 ms halves: 3200 and 3499 fall in half 6 (grey), 3500
    // starts half 7 (black) and 4000 starts half 8 (grey).
    const std::pair<std::int64_t, std::uint8_t> blinks[] = {
        {3200, kStickGrey}, {3499, kStickGrey}, {3500, kStickBlack}, {4000, kStickGrey}};
    for (const auto& [now, colour] : blinks) {
        idleAt(now);
        EXPECT_EQ(stick_pixel(43, 6), colour) << now;
    }
}

TEST_F(StickScreenRendererTest, StatusBarIsRedrawnOnlyOnChangeOrAfterFiveSeconds) {
    // The first idle frame draws the bar at 3000; the red line painted over row 0 then shows
    // whether later frames redraw it.
    idleAt(3000);
    stick_fill_rect(0, 0, 135, 1, kStickRed);
    idleAt(3100);
    EXPECT_EQ(stick_pixel(0, 0), kStickRed);
    // A frame exactly 5000 ms later still does not redraw; only one 5001 ms later does.
    idleAt(3000 + 5000);
    EXPECT_EQ(stick_pixel(0, 0), kStickRed);
    idleAt(3000 + 5001);
    EXPECT_EQ(stick_pixel(0, 0), kStickWhite);
    stick_fill_rect(0, 0, 135, 1, kStickRed);
    levels[3] = 200; // not shown in the bar
    idleAt(8100);
    EXPECT_EQ(stick_pixel(0, 0), kStickRed);
    // A battery change redraws at once, only 100 ms after the previous frame.
    input.battery = 81;
    idleAt(8200);
    EXPECT_EQ(stick_pixel(0, 0), kStickWhite);
}

// Timeline: the screen stays black until 1299 ms. A line then grows from step 4 at 1300 ms, one
// step every 40 ms. The face shows on white by 2020 ms, and the status bar arrives at 2710 ms.
TEST_F(StickScreenRendererTest, APairedIdleStickPlaysTheBootEffect) {
    input.paired = 1;
    stick_screen_render(input, 0);
    EXPECT_EQ(count(kStickBlack), kStickScreenPixels);
    stick_screen_render(input, 1299);
    EXPECT_EQ(count(kStickBlack), kStickScreenPixels);
    stick_screen_render(input, 1300); // step 4: a short white line with a dark rim at the centre
    EXPECT_EQ(stick_pixel(66, 119), kStickWhite);
    EXPECT_EQ(stick_pixel(66, 117), kStickCharcoal);
    EXPECT_EQ(stick_pixel(60, 119), kStickBlack);
    stick_screen_render(input, 1300 + 8 * 40); // step 12: the line spans the screen
    EXPECT_EQ(stick_pixel(2, 119), kStickWhite);
    stick_screen_render(input, 2020); // the face on white, no status bar yet
    EXPECT_EQ(stick_pixel(0, 0), kStickWhite);
    EXPECT_EQ(stick_pixel(0, 27), kStickWhite);
    EXPECT_EQ(stick_pixel(29, 109), kStickBlack); // the left eye of frame 0
    stick_screen_render(input, 2709);
    EXPECT_EQ(stick_pixel(0, 27), kStickWhite);
    // Row 27 is still white at 2709 and light grey at 2710, so the status bar arrives 1410 ms
    // after the line's step 4.
    stick_screen_render(input, 2710);
    EXPECT_EQ(stick_pixel(0, 27), kStickLightGrey);
    EXPECT_EQ(stick_pixel(29, 109), kStickBlack);
}

// Unpaired at the first render: the connect picture, white figures on black, takes the place of
// the boot effect from the start.
TEST_F(StickScreenRendererTest, AStickNotPairedAtTheFirstCallShowsNoBootEffect) {
    stick_screen_render(input, 0);
    EXPECT_EQ(stick_pixel(67, 40), kStickWhite); // the Bluetooth rune's stem
    EXPECT_EQ(stick_pixel(0, 0), kStickBlack);
    // When the boot effect would start its line, the connect picture stays.
    stick_screen_render(input, 1300);
    EXPECT_EQ(stick_pixel(67, 40), kStickWhite);
    EXPECT_EQ(stick_pixel(31, 25), kStickWhite); // the laptop
}

// Leaving the pairing prompt starts the transition at the first idle frame. At 4000 ms the step-4
// line already shows, and the status bar arrives 760 ms later.
TEST_F(StickScreenRendererTest, PairingPromptToIdlePlaysTheTransition) {
    input.pairingPrompt = 1;
    stick_screen_render(input, 0);
    EXPECT_EQ(stick_pixel(67, 160), kStickWhite); // the arrow's shaft
    input.pairingPrompt = 0;
    idleAt(4000); // step 4
    EXPECT_EQ(stick_pixel(66, 119), kStickWhite);
    EXPECT_EQ(stick_pixel(0, 27), kStickBlack);
    idleAt(4000 + 759);
    EXPECT_EQ(stick_pixel(0, 27), kStickWhite); // the screen opened to white
    idleAt(4000 + 760);
    EXPECT_EQ(stick_pixel(0, 27), kStickLightGrey);
    EXPECT_EQ(stick_pixel(29, 109), kStickBlack);
}

// A locking press (1) shows the shackle open at the press time and closed by 450 ms. The lock
// stays until 1750 ms have passed; at 1749 ms its body still shows.
TEST_F(StickScreenRendererTest, APressShowsTheLockUntilItsTimeIsOver) {
    idleAt(3000);
    const std::int64_t press = 4000;
    stick_screen_press(1, press);
    idleAt(press); // fully open: the shackle stands 18 pixels high
    EXPECT_EQ(stick_pixel(60, 70), kStickBlack);
    EXPECT_EQ(stick_pixel(60, 88), kStickWhite);
    idleAt(press + 450); // closed
    EXPECT_EQ(stick_pixel(60, 70), kStickWhite);
    EXPECT_EQ(stick_pixel(60, 88), kStickBlack);
    idleAt(press + 1749);
    EXPECT_EQ(stick_pixel(40, 140), kStickBlack); // the lock's body
    idleAt(press + 1750);
    EXPECT_EQ(stick_pixel(40, 140), kStickWhite);

    // A press that unlocks opens the shackle.
    stick_screen_press(0, 6000);
    // An unlocking press (0) runs the other way: closed at the press, open 450 ms later.
    idleAt(6000);
    EXPECT_EQ(stick_pixel(60, 88), kStickBlack);
    idleAt(6450);
    EXPECT_EQ(stick_pixel(60, 70), kStickBlack);
    // Leaving idle forgets the press.
    input.audio = 1;
    stick_screen_render(input, 6500);
    input.audio = 0;
    idleAt(6600);
    EXPECT_EQ(stick_pixel(40, 140), kStickWhite);
}

// A full sample of 255 fills column 0 from row 51 to row 176, 126 rows. A sample of 0 at the next
// bar, x 3, still draws rows 113 and 114, around the middle (51 + 176) / 2 = 113.5. Bars sit 3
// pixels apart, with x 2 left blank.
TEST_F(StickScreenRendererTest, MeterBarsFollowTheSamplesAndTheProtection) {
    levels[0] = 255;
    levels[1] = 0;
    input.audio = 1;
    input.paired = 1;
    stick_screen_render(input, 3000);
    EXPECT_EQ(stick_pixel(0, 50), kStickWhite);
    EXPECT_EQ(stick_pixel(0, 51), kStickBlack);
    EXPECT_EQ(stick_pixel(0, 176), kStickBlack);
    EXPECT_EQ(stick_pixel(0, 177), kStickWhite);
    EXPECT_EQ(stick_pixel(3, 112), kStickWhite);
    EXPECT_EQ(stick_pixel(3, 113), kStickBlack);
    EXPECT_EQ(stick_pixel(3, 114), kStickBlack);
    EXPECT_EQ(stick_pixel(3, 115), kStickWhite);
    EXPECT_EQ(stick_pixel(2, 113), kStickWhite); // the gap between bars

    // At most every 50 ms.
    input.protectedOn = 1;
    // At 49 ms after the last frame the meter is not redrawn and the bar stays black; at 50 ms it
    // is redrawn in the protection colour.
    stick_screen_render(input, 3049);
    EXPECT_EQ(stick_pixel(0, 51), kStickBlack);
    stick_screen_render(input, 3050);
    EXPECT_EQ(stick_pixel(0, 51), kStickViolet);
    // "PROTECTED" alone at y 206 instead of "NOT" over it.
    int violetText = 0;
    for (int x = 0; x < kStickScreenWidth; ++x)
        violetText += stick_pixel(x, 206) == kStickViolet ? 1 : 0;
    EXPECT_GT(violetText, 0);
    for (int x = 0; x < kStickScreenWidth; ++x)
        ASSERT_EQ(stick_pixel(x, 196), kStickWhite) << x;
}

// The update picture is drawn once, on entering the upgrade, and not on later frames, so red
// painted before the 3200 frame survives it. Clearing the flag redraws a white screen at 3300.
TEST_F(StickScreenRendererTest, UpdatingReplacesAnyScreenOnceAndStays) {
    input.audio = 1;
    input.paired = 1;
    stick_screen_render(input, 3000);
    input.upgrading = 1;
    stick_screen_render(input, 3100);
    EXPECT_EQ(stick_pixel(40, 100), kStickOrange);
    EXPECT_EQ(stick_pixel(67, 80), kStickViolet);
    stick_fill_rect(0, 0, 5, 5, kStickRed);
    stick_screen_render(input, 3200);
    EXPECT_EQ(stick_pixel(0, 0), kStickRed);
    input.upgrading = 0;
    stick_screen_render(input, 3300);
    EXPECT_EQ(stick_pixel(0, 0), kStickWhite);
    EXPECT_EQ(stick_pixel(40, 100), kStickWhite);
}

} // namespace
} // namespace vvx::accessory
