// The stick window's screen: inputs into the renderer's record, the level history, the press
// counter and the RGBA pixels.
#include "app/accessory/screen/StickScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vvx::accessory {
namespace {

// An RGB triple compared channel by channel, so EXPECT_EQ can compare a pixel with a constant.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Pixels hold four bytes each, row by row, 135 to a row. For example, (9,8) starts at byte 4 × (8
// × 135 + 9) = 4356. The fourth byte, alpha, is ignored here.
Rgb at(const StickScreen::Pixels& pixels, int x, int y) {
    const auto* p = &pixels[static_cast<std::size_t>(4 * (y * kStickScreenWidth + x))];
    return {p[0], p[1], p[2]};
}

// Lets gtest print a mismatched colour as r,g,b.
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << c.r << "," << c.g << "," << c.b;
}

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{139, 141, 139};
constexpr Rgb kViolet{123, 56, 238};

// Levels are clamped to 0..1 and scaled by 255 with the fraction dropped: 0.5 gives 127.5, hence
// 127. Negative levels and NaN give 0.
TEST(StickScreenTest, LevelsBecomeMeterSamples) {
    EXPECT_EQ(StickScreen::sample(1.2f), 255);
    EXPECT_EQ(StickScreen::sample(1.0f), 255);
    EXPECT_EQ(StickScreen::sample(0.5f), 127);
    EXPECT_EQ(StickScreen::sample(-0.5f), 0);
    EXPECT_EQ(StickScreen::sample(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(StickScreenTest, PairedIdleStickShowsTheFaceWithAGreyMacIcon) {
    StickScreen screen;
    screen.restart(1'000'000);
    StickScreen::Inputs inputs;
    inputs.paired = true;
    // Render times count from the restart time, so 3000 ms after it the boot effect is over and
    // the status bar shows.
    const auto& pixels = screen.render(inputs, 1'000'000 + 3000);
    EXPECT_EQ(at(pixels, 9, 8), kGrey);
    EXPECT_EQ(at(pixels, 29, 109), kBlack); // an eye
    EXPECT_EQ(at(pixels, 0, 200), kWhite);
    // The first pixel's alpha is fully opaque.
    EXPECT_EQ(pixels[3], 255);
    // Not paired and no prompt: the connect picture.
    inputs.paired = false;
    const auto& connect = screen.render(inputs, 1'000'000 + 3100);
    EXPECT_EQ(at(connect, 0, 200), kBlack);
    EXPECT_EQ(at(connect, 67, 40), kWhite);
}

// The counter's first value, 5, only sets the baseline. A later change to 8 starts the lock, which
// is gone 1750 ms on.
TEST(StickScreenTest, OnlyALaterChangeOfThePressCounterShowsTheLock) {
    StickScreen screen;
    screen.restart(0);
    StickScreen::Inputs inputs;
    inputs.paired = true;
    inputs.presses = 5;
    inputs.pressLocks = true;
    screen.render(inputs, 3000);
    EXPECT_EQ(at(screen.pixels(), 40, 140), kWhite); // no lock body
    screen.render(inputs, 3100);
    EXPECT_EQ(at(screen.pixels(), 40, 140), kWhite);
    inputs.presses = 8;
    screen.render(inputs, 3200);
    EXPECT_EQ(at(screen.pixels(), 40, 140), kBlack);
    screen.render(inputs, 3200 + 1750);
    EXPECT_EQ(at(screen.pixels(), 40, 140), kWhite);
}

// The newest sample is drawn rightmost at x 132, and older ones step 3 pixels left. Each render
// adds one sample, and a render with audio off adds 0.
TEST(StickScreenTest, MeterShowsTheLastLevelsOnlyWhileAudioIsUp) {
    StickScreen screen;
    screen.restart(0);
    StickScreen::Inputs inputs;
    inputs.paired = true;
    inputs.audio = true;
    inputs.protectedOn = true;
    inputs.level = 1.2f;
    screen.render(inputs, 3000);
    // The newest sample is the last bar: full height, violet.
    EXPECT_EQ(at(screen.pixels(), 132, 51), kViolet);
    EXPECT_EQ(at(screen.pixels(), 129, 51), kWhite);
    inputs.level = 0.9f;
    inputs.audio = false;
    screen.render(inputs, 3100); // the face; the wave takes a 0
    inputs.audio = true;
    inputs.level = 0;
    screen.render(inputs, 3200);
    EXPECT_EQ(at(screen.pixels(), 126, 51), kViolet); // 1.2, two refreshes back
    EXPECT_EQ(at(screen.pixels(), 129, 112), kWhite); // audio off gave 0, not 0.9
    EXPECT_EQ(at(screen.pixels(), 129, 113), kViolet);
}

// An upgrade outranks audio, pairing and the prompt; (40,100) shows the stick's orange body.
TEST(StickScreenTest, UpdatingWinsOverEveryOtherInput) {
    StickScreen screen;
    screen.restart(0);
    StickScreen::Inputs inputs;
    inputs.paired = true;
    inputs.audio = true;
    inputs.pairingPrompt = true;
    inputs.upgrading = true;
    screen.render(inputs, 10);
    EXPECT_EQ(at(screen.pixels(), 40, 100), (Rgb{222, 80, 41})); // the stick's orange body
}

} // namespace
} // namespace vvx::accessory
