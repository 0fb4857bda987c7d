/*
 * Draws the stick's screens into one process-wide framebuffer of 4-bit palette indices, two pixels
 * per byte. Every picture goes through stick_fill_rect, either directly or through the bitmap and
 * text primitives, and that function clips to the screen. stick_screen_render picks a target
 * screen from the inputs. It lets the boot effect or the power-on transition own the screen first,
 * then redraws the status bar and the chosen screen. One shared State carries boot progress, the
 * last press, the idle face's animation step and the last status drawn between calls.
 * stick_screen_press and stick_screen_reset only change that state, and the next render call acts
 * on it.
 */
#include "app/accessory/screen/StickScreenRenderer.h"

#include "app/accessory/screen/StickFace.h"

#include <algorithm>
#include <cmath>

namespace vvx::accessory {

// The 32 bytes give sixteen two-byte entries, one for each value a 4-bit framebuffer index can
// take.
const std::array<std::uint8_t, 32> stick_palette = {
    0xFF, 0xFF, 0x00, 0x00, 0x79, 0xDD, 0xCD, 0xDE, 0xE7, 0x3C, 0x8C, 0x71, 0x52, 0xAA, 0xE1, 0x85,
    0x1D, 0x4A, 0x29, 0x65, 0xDA, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

namespace {

// Characters 0x20-0x7F, five columns each; bit 0 of a column is the top row.
// clang-format off
constexpr std::uint8_t kFont[96 * 5] = {
    // 0x20
    0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x5F, 0x00, 0x00,
    0x00, 0x07, 0x00, 0x07, 0x00,
    0x14, 0x7F, 0x14, 0x7F, 0x14,
    0x24, 0x2A, 0x7F, 0x2A, 0x12,
    0x23, 0x13, 0x08, 0x64, 0x62,
    0x36, 0x49, 0x55, 0x22, 0x50,
    0x00, 0x05, 0x03, 0x00, 0x00,
    // 0x28
    0x00, 0x1C, 0x22, 0x41, 0x00,
    0x00, 0x41, 0x22, 0x1C, 0x00,
    0x08, 0x2A, 0x1C, 0x2A, 0x08,
    0x08, 0x08, 0x3E, 0x08, 0x08,
    0x00, 0x50, 0x30, 0x00, 0x00,
    0x08, 0x08, 0x08, 0x08, 0x08,
    0x00, 0x60, 0x60, 0x00, 0x00,
    0x20, 0x10, 0x08, 0x04, 0x02,
    // 0x30
    0x3E, 0x51, 0x49, 0x45, 0x3E,
    0x00, 0x42, 0x7F, 0x40, 0x00,
    0x42, 0x61, 0x51, 0x49, 0x46,
    0x21, 0x41, 0x45, 0x4B, 0x31,
    0x18, 0x14, 0x12, 0x7F, 0x10,
    0x27, 0x45, 0x45, 0x45, 0x39,
    0x3C, 0x4A, 0x49, 0x49, 0x30,
    0x01, 0x71, 0x09, 0x05, 0x03,
    // 0x38
    0x36, 0x49, 0x49, 0x49, 0x36,
    0x06, 0x49, 0x49, 0x29, 0x1E,
    0x00, 0x36, 0x36, 0x00, 0x00,
    0x00, 0x56, 0x36, 0x00, 0x00,
    0x00, 0x08, 0x14, 0x22, 0x41,
    0x14, 0x14, 0x14, 0x14, 0x14,
    0x41, 0x22, 0x14, 0x08, 0x00,
    0x02, 0x01, 0x51, 0x09, 0x06,
    // 0x40
    0x32, 0x49, 0x79, 0x41, 0x3E,
    0x7E, 0x11, 0x11, 0x11, 0x7E,
    0x7F, 0x49, 0x49, 0x49, 0x36,
    0x3E, 0x41, 0x41, 0x41, 0x22,
    0x7F, 0x41, 0x41, 0x22, 0x1C,
    0x7F, 0x49, 0x49, 0x49, 0x41,
    0x7F, 0x09, 0x09, 0x01, 0x01,
    0x3E, 0x41, 0x41, 0x51, 0x32,
    // 0x48
    0x7F, 0x08, 0x08, 0x08, 0x7F,
    0x00, 0x41, 0x7F, 0x41, 0x00,
    0x20, 0x40, 0x41, 0x3F, 0x01,
    0x7F, 0x08, 0x14, 0x22, 0x41,
    0x7F, 0x40, 0x40, 0x40, 0x40,
    0x7F, 0x02, 0x04, 0x02, 0x7F,
    0x7F, 0x04, 0x08, 0x10, 0x7F,
    0x3E, 0x41, 0x41, 0x41, 0x3E,
    // 0x50
    0x7F, 0x09, 0x09, 0x09, 0x06,
    0x3E, 0x41, 0x51, 0x21, 0x5E,
    0x7F, 0x09, 0x19, 0x29, 0x46,
    0x46, 0x49, 0x49, 0x49, 0x31,
    0x01, 0x01, 0x7F, 0x01, 0x01,
    0x3F, 0x40, 0x40, 0x40, 0x3F,
    0x1F, 0x20, 0x40, 0x20, 0x1F,
    0x7F, 0x20, 0x18, 0x20, 0x7F,
    // 0x58
    0x63, 0x14, 0x08, 0x14, 0x63,
    0x03, 0x04, 0x78, 0x04, 0x03,
    0x61, 0x51, 0x49, 0x45, 0x43,
    0x00, 0x00, 0x7F, 0x41, 0x41,
    0x02, 0x04, 0x08, 0x10, 0x20,
    0x41, 0x41, 0x7F, 0x00, 0x00,
    0x04, 0x02, 0x01, 0x02, 0x04,
    0x40, 0x40, 0x40, 0x40, 0x40,
    // 0x60
    0x00, 0x01, 0x02, 0x04, 0x00,
    0x20, 0x54, 0x54, 0x54, 0x78,
    0x7F, 0x48, 0x44, 0x44, 0x38,
    0x38, 0x44, 0x44, 0x44, 0x20,
    0x38, 0x44, 0x44, 0x48, 0x7F,
    0x38, 0x54, 0x54, 0x54, 0x18,
    0x08, 0x7E, 0x09, 0x01, 0x02,
    0x08, 0x14, 0x54, 0x54, 0x3C,
    // 0x68
    0x7F, 0x08, 0x04, 0x04, 0x78,
    0x00, 0x44, 0x7D, 0x40, 0x00,
    0x20, 0x40, 0x44, 0x3D, 0x00,
    0x00, 0x7F, 0x10, 0x28, 0x44,
    0x00, 0x41, 0x7F, 0x40, 0x00,
    0x7C, 0x04, 0x18, 0x04, 0x78,
    0x7C, 0x08, 0x04, 0x04, 0x78,
    0x38, 0x44, 0x44, 0x44, 0x38,
    // 0x70
    0x7C, 0x14, 0x14, 0x14, 0x08,
    0x08, 0x14, 0x14, 0x18, 0x7C,
    0x7C, 0x08, 0x04, 0x04, 0x08,
    0x48, 0x54, 0x54, 0x54, 0x20,
    0x04, 0x3F, 0x44, 0x40, 0x20,
    0x3C, 0x40, 0x40, 0x20, 0x7C,
    0x1C, 0x20, 0x40, 0x20, 0x1C,
    0x3C, 0x40, 0x30, 0x40, 0x3C,
    // 0x78
    0x44, 0x28, 0x10, 0x28, 0x44,
    0x0C, 0x50, 0x50, 0x50, 0x3C,
    0x44, 0x64, 0x54, 0x4C, 0x44,
    0x00, 0x08, 0x36, 0x41, 0x00,
    0x00, 0x00, 0x7F, 0x00, 0x00,
    0x00, 0x41, 0x36, 0x08, 0x00,
    0x02, 0x01, 0x02, 0x04, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00,
};
// clang-format on

constexpr std::uint8_t kPhoneRows[] = {
    0x7F, 0xE0, 0xFF, 0xF0, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30,
    0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xC0, 0x30, 0xCF, 0x30, 0xFF, 0xF0, 0x7F, 0xE0};
// Each row of this 16-pixel-wide picture takes two bytes, so sixteen rows need 32 bytes.
constexpr std::uint8_t kSlashRows[] = {
    0x00, 0x03, 0x00, 0x07, 0x00, 0x0E, 0x00, 0x1C, 0x00, 0x38, 0x00, 0x70, 0x00, 0xE0, 0x01, 0xC0,
    0x03, 0x80, 0x07, 0x00, 0x0E, 0x00, 0x1C, 0x00, 0x38, 0x00, 0x70, 0x00, 0xE0, 0x00, 0xC0, 0x00};
// The bolt is 8 pixels wide, so each of its nine rows is one byte.
constexpr std::uint8_t kBoltRows[] = {0x07, 0x0E, 0x1C, 0x3F, 0x7E, 0x1C, 0x38, 0x70, 0xE0};

// `none` is never a target; storing it in State::shown makes the next render treat the screen as
// newly entered.
enum class Screen { none, boot, connect, pairing, idle, meter, updating };

// These sentinels are negative because real boot steps run from 0 to 22.
constexpr int kBootNotStarted = -1;
constexpr int kBootDone = -2;
constexpr std::int64_t kNone = -1; // an unset time
constexpr int kNoFrame = -1;

// During boot the screen stays black until 1300 ms, then advances one power-on step every 40 ms
// starting at step 4; after 2709 ms the boot effect is over.
constexpr std::int64_t kBootBlackMs = 1300;
constexpr std::int64_t kBootEndMs = 2709;
constexpr std::int64_t kStepMs = 40;
// A transition starts 550 ms into the power-on timeline, so it begins at step 4 and skips the
// black part.
constexpr std::int64_t kTransitionLeadMs = 550;
constexpr std::int64_t kTransitionEndMs = 1309;
// The lock picture stays up for 1749 ms after a press, and its shackle finishes moving within the
// first 450 ms.
constexpr std::int64_t kLockMs = 1749;
constexpr std::int64_t kLockCloseMs = 450;
constexpr std::int64_t kStatusRefreshMs = 5001;
constexpr std::int64_t kMeterGapMs = 50;

// The renderer's state: one per process.
struct State {
    // The screen drawn last. Renders compare against it to decide whether they are entering a
    // screen.
    Screen shown = Screen::none;
    int bootStep = kBootNotStarted;
    // When the last front-button press happened, or kNone once its lock picture has expired or was
    // cancelled.
    std::int64_t pressTime = kNone;
    bool pressLocks = false;
    // This is set when idle follows connect or pairing, and cleared once the transition ends or
    // the target changes.
    std::int64_t transitionStart = kNone;
    int idleStep = 0;
    std::int64_t idleStepStart = 0;
    // The face frame currently in the framebuffer, so an unchanged frame is not redrawn; kNoFrame
    // forces a redraw.
    int frameDrawn = kNoFrame;
    // This stays true while the lock covers the face area, so the face is redrawn once the lock
    // ends.
    bool lockShown = false;
    // The inputs as of the last status-bar draw, compared field by field by sameStatus.
    StickScreenInput status{};
    std::int64_t statusTime = 0;
    // The blink phase (0 or 1) seen on the previous render; a change redraws a blinking phone
    // icon.
    int blink = 0;
    std::int64_t meterTime = 0;
};

// This single instance is shared by every public function; only stick_screen_reset returns it
// towards its start.
State state;
std::array<std::uint8_t, kStickFramebufferBytes> framebuffer{};

// Pictures are composed in one coordinate frame: these are the stick's own numbers.
void rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t c) {
    stick_fill_rect(x, y, w, h, c);
}

std::int32_t centred(const char* text, std::int32_t scale) {
    // For example, "PAIR?" at scale 3 is 3 × (6 × 5 − 1) = 87 pixels wide, so it starts at x =
    // (135 − 87) / 2 = 24.
    return (kStickScreenWidth - stick_text_width(text, scale)) / 2;
}

// Odd half-beats of 450 ms: the arrows bob.
bool bobbing(std::int64_t now) {
    return (now / 450) % 2 == 1;
}

void drawLaptop() {
    rect(30, 24, 75, 3, kStickWhite);
    rect(30, 72, 75, 3, kStickWhite);
    rect(30, 24, 3, 51, kStickWhite);
    rect(102, 24, 3, 51, kStickWhite);
    rect(18, 75, 99, 3, kStickWhite);
    rect(24, 78, 87, 3, kStickWhite);
}

void drawStatusBar(const StickScreenInput& in, int blink) {
    rect(0, 0, 135, 28, kStickWhite);
    rect(0, 27, 135, 1, kStickLightGrey);

    // The computer icon is black for either link kind and grey without one.
    const std::uint8_t mac = in.mac != 0 ? kStickBlack : kStickGrey;
    rect(9, 8, 16, 10, mac);
    rect(11, 10, 12, 7, kStickWhite);
    rect(7, 18, 20, 1, mac);
    rect(8, 19, 18, 1, mac);

    // While the phone is connecting, its icon flashes with the 500 ms blink phase; once connected
    // it stays black.
    const bool phoneLit = in.phone == 2 || (in.phone == 1 && blink == 1);
    stick_draw_bitmap(stick_phone_bitmap, 42, 6, 1, phoneLit ? kStickBlack : kStickGrey);
    // The slash is drawn over the grey phone only when there is no phone at all.
    if (in.phone == 0) stick_draw_bitmap(stick_slash_bitmap, 40, 6, 1, kStickGrey);

    // The battery outline turns red below 15 percent unless the stick is charging.
    const std::uint8_t battery = in.charging != 0 || in.battery >= 15 ? kStickBlack : kStickRed;
    rect(100, 7, 25, 14, battery);
    rect(99, 8, 27, 12, battery);
    rect(100, 8, 25, 12, kStickWhite);
    rect(127, 11, 2, 6, battery);
    // The fill is clamped to 0 through 23 pixels and rounded: 50 percent gives (1150 + 50) / 100 =
    // 12 pixels.
    const std::int32_t bar = in.battery < 0     ? 0
                             : in.battery > 100 ? 23
                                                : (in.battery * 23 + 50) / 100;
    rect(101, 9, bar, 10, battery);
    if (in.charging != 0) stick_draw_bitmap(stick_bolt_bitmap, 85, 9, 1, kStickBlack);
}

void drawPairing(std::int64_t now) {
    rect(0, 0, 135, 240, kStickBlack);
    drawLaptop();
    stick_draw_text(centred("PAIR?", 3), 114, "PAIR?", 3, kStickWhite);
    const std::int32_t t = bobbing(now) ? 3 : 0;
    rect(66, 156 + t, 3, 63, kStickWhite);
    // These are two diagonals of six 3-pixel blocks that meet at the shaft's bottom and form an
    // arrow head. The whole arrow drops 3 pixels on odd half-beats.
    for (std::int32_t k = 0; k <= 5; ++k) {
        rect(66 - 3 * k, 216 + t - 3 * k, 3, 3, kStickWhite);
        rect(66 + 3 * k, 216 + t - 3 * k, 3, 3, kStickWhite);
    }
}

void drawConnect(std::int64_t now) {
    rect(0, 0, 135, 240, kStickBlack);
    drawLaptop();
    // The Bluetooth rune on the laptop's screen.
    rect(66, 30, 3, 39, kStickWhite);
    for (std::int32_t k = 0; k <= 3; ++k) {
        rect(66 + 3 * k, 30 + 3 * k, 3, 3, kStickWhite);
        rect(75 - 3 * k, 57 + 3 * k, 3, 3, kStickWhite);
    }
    for (std::int32_t k = 0; k <= 6; ++k) {
        rect(75 - 3 * k, 39 + 3 * k, 3, 3, kStickWhite);
        rect(57 + 3 * k, 39 + 3 * k, 3, 3, kStickWhite);
    }
    // The arrow under the laptop moves between y = 93 and y = 96 with the bobbing beat.
    const std::int32_t d = bobbing(now) ? 93 : 96;
    for (std::int32_t k = 0; k <= 3; ++k) {
        rect(66 - 3 * k, d + 3 * k, 3, 3, kStickWhite);
        rect(66 + 3 * k, d + 3 * k, 3, 3, kStickWhite);
    }
    rect(66, d, 3, 27, kStickWhite);
    // The USB plug and its cable.
    rect(60, 132, 15, 9, kStickGrey);
    rect(57, 141, 21, 27, kStickWhite);
    rect(63, 168, 9, 6, kStickWhite);
    rect(66, 174, 3, 66, kStickWhite);
}

// Fast at first and slow at the end: p = 0.5 gives 1 − 0.125 = 0.875.
float easeOutCubic(float p) {
    const float rest = 1.0f - p;
    return 1.0f - rest * rest * rest;
}

void drawPowerOn(int step) {
    rect(0, 0, 135, 240, kStickBlack);
    // Steps 0 through 3 are plain black, which gives the boot its dark lead-in.
    if (step < 4) return;
    // Steps 4 through 12 grow a horizontal line from the centre. At step 8, p = 0.5 and c = 114,
    // so the line starts at x = 8 and is 118 pixels wide.
    if (step <= 12) {
        const float p = static_cast<float>(step - 4) / 8.0f;
        const auto c = static_cast<std::int32_t>(131.0f * easeOutCubic(p));
        const std::int32_t x = (131 - c) / 2;
        rect(x, 117, c + 4, 6, kStickCharcoal);
        rect(x, 119, c + 4, 2, kStickWhite);
        return;
    }
    // From step 13 the line opens vertically until step 22, where c = 238 and h = 120. The white
    // band then fills rows 0 to 239, and clipping trims the charcoal edge.
    const float p = std::min(static_cast<float>(step - 13) / 9.0f, 1.0f);
    const auto c = static_cast<std::int32_t>(238.0f * easeOutCubic(p));
    const std::int32_t h = (c + 2) / 2;
    rect(0, 116 - h, 135, c + 10, kStickCharcoal);
    rect(0, 120 - h, 135, c + 2, kStickWhite);
}

void drawUpdating() {
    rect(0, 0, 135, 240, kStickBlack);
    stick_draw_text(centred("UPDATING", 2), 20, "UPDATING", 2, kStickWhite);
    rect(36, 54, 63, 126, kStickOrange);
    rect(36, 54, 6, 3, kStickBlack);
    rect(36, 57, 3, 3, kStickBlack);
    rect(93, 54, 6, 3, kStickBlack);
    rect(96, 57, 3, 3, kStickBlack);
    rect(36, 177, 6, 3, kStickBlack);
    rect(36, 174, 3, 3, kStickBlack);
    rect(93, 177, 6, 3, kStickBlack);
    rect(96, 174, 3, 3, kStickBlack);
    rect(45, 60, 45, 72, kStickCharcoal);
    rect(63, 69, 9, 24, kStickViolet);
    for (std::int32_t k = 0; k <= 4; ++k)
        rect(54 + 3 * k, 93 + 3 * k, 27 - 6 * k, 3, kStickViolet);
    rect(54, 114, 27, 3, kStickLavender);
    rect(54, 111, 3, 3, kStickLavender);
    rect(78, 111, 3, 3, kStickLavender);
    rect(48, 141, 39, 3, kStickBlack);
    rect(48, 141, 3, 21, kStickBlack);
    rect(84, 141, 3, 21, kStickBlack);
    rect(57, 180, 21, 15, kStickWhite);
    rect(63, 195, 9, 6, kStickWhite);
    rect(66, 201, 3, 39, kStickWhite);
}

// The face sits on a grid of 4 × 4 pixel cells whose top row starts at y = 73. The status bar
// above it is left untouched.
void drawFace(int frameIndex) {
    rect(0, 28, 135, 212, kStickWhite);
    const FaceFrame& frame = stick_face_frames()[static_cast<std::size_t>(frameIndex)];
    for (int i = 0; i < kFaceRows; ++i) {
        for (int j = 0; j < kFaceColumns; ++j) {
            if (!stick_face_cell(frame, j, i)) continue;
            // The face leans: its right side sits up to 10 pixels higher than its left.
            const auto lean =
                static_cast<std::int32_t>(std::lround(-0.34f * static_cast<float>(j - 3)));
            rect(4 * j, 73 + 4 * i + lean, 4, 4, kStickBlack);
        }
    }
}

void drawLock(std::int64_t elapsed, bool locks) {
    // p is the shackle's progress over its first 450 ms, clamped to 0 through 1. r is its cubic
    // ease.
    const float p = std::min(
        std::max(static_cast<float>(elapsed) / static_cast<float>(kLockCloseMs), 0.0f), 1.0f);
    const float r = (1.0f - p) * (1.0f - p) * (1.0f - p);
    // When locking, the shackle drops from 6 to 0 steps open; when unlocking, it rises from 0 to
    // 6. At 225 ms while locking, p = 0.5 and r = 0.125, so open = round(0.75) = 1.
    const auto open = static_cast<std::int32_t>(std::lround(6.0f * (locks ? r : 1.0f - r)));
    rect(0, 28, 135, 212, kStickWhite);
    rect(51, 87 - 3 * open, 33, 9, kStickBlack);
    rect(48, 90 - 3 * open, 3, 6, kStickBlack);
    rect(84, 90 - 3 * open, 3, 6, kStickBlack);
    rect(45, 93 - 3 * open, 9, 27 + 3 * open, kStickBlack);
    // Once the shackle is more than two steps open, the right leg is cut short, so it shows as
    // lifted clear of the body.
    rect(81, 93 - 3 * open, 9, open > 2 ? 18 : 27 + 3 * open, kStickBlack);
    rect(36, 120, 63, 48, kStickBlack);
    rect(36, 120, 3, 3, kStickWhite);
    rect(96, 120, 3, 3, kStickWhite);
    rect(36, 165, 3, 3, kStickWhite);
    rect(96, 165, 3, 3, kStickWhite);
    rect(63, 135, 9, 9, kStickWhite);
    rect(66, 144, 3, 9, kStickWhite);
}

void renderIdle(bool entering, std::int64_t now) {
    // Entering restarts the face animation at step 0 and forces its first frame to be drawn.
    if (entering) {
        state.idleStep = 0;
        state.idleStepStart = now;
        state.frameDrawn = kNoFrame;
    }
    // A recent press replaces the face with the lock picture; nothing else on the idle screen
    // draws meanwhile.
    if (state.pressTime != kNone && now - state.pressTime <= kLockMs) {
        drawLock(now - state.pressTime, state.pressLocks);
        state.lockShown = true;
        return;
    }
    if (state.pressTime != kNone) state.pressTime = kNone;
    if (state.lockShown) {
        state.lockShown = false;
        state.frameDrawn = kNoFrame;
    }
    // This catches up over every step whose duration has fully passed, even after a long gap
    // between renders. It adds each duration to the step start, so no timing drift builds up, and
    // wraps around the step list.
    while (now - state.idleStepStart >=
           stick_face_steps[static_cast<std::size_t>(state.idleStep)].durationMs) {
        state.idleStepStart +=
            stick_face_steps[static_cast<std::size_t>(state.idleStep)].durationMs;
        state.idleStep = (state.idleStep + 1) % kFaceStepCount;
    }
    const int frame = stick_face_steps[static_cast<std::size_t>(state.idleStep)].frame;
    if (frame != state.frameDrawn) {
        drawFace(frame);
        state.frameDrawn = frame;
    }
}

void renderMeter(const StickScreenInput& in, bool entering, std::int64_t now) {
    // Apart from the first render after entering, the meter is redrawn at most every 50 ms.
    if (!entering && now - state.meterTime < kMeterGapMs) return;
    rect(0, 28, 135, 212, kStickWhite);
    const std::uint8_t c = in.protectedOn != 0 ? kStickViolet : kStickBlack;
    for (std::int32_t i = 0; i < kStickLevelSamples; ++i) {
        const std::int32_t sample = in.levels ? in.levels[i] : 0;
        // This scales a 0–255 sample to a half-height: 255 gives o = 62, so its bar spans rows 51
        // to 176. Each bar is symmetric about row 114, and a zero sample still leaves a 2-pixel
        // dot.
        const std::int32_t o = (sample * 1019838) >> 22;
        // 45 columns at a 3-pixel pitch span exactly 135 pixels. Each bar is 2 pixels wide with a
        // 1-pixel gap.
        rect(3 * i, 113 - o, 2, 2 * o + 2, c);
    }
    if (in.protectedOn != 0) {
        stick_draw_text(centred("PROTECTED", 2), 206, "PROTECTED", 2, c);
    } else {
        stick_draw_text(centred("NOT", 2), 196, "NOT", 2, c);
        stick_draw_text(centred("PROTECTED", 2), 216, "PROTECTED", 2, c);
    }
    state.meterTime = now;
}

// Every field the status bar could show: the samples and the hold time are left out.
bool sameStatus(const StickScreenInput& a, const StickScreenInput& b) {
    return a.battery == b.battery && a.charging == b.charging && a.phone == b.phone &&
           a.mac == b.mac && a.paired == b.paired && a.pairingPrompt == b.pairingPrompt &&
           a.matchCodeShown == b.matchCodeShown && a.matchCode == b.matchCode &&
           a.upgrading == b.upgrading && a.audio == b.audio && a.protectedOn == b.protectedOn &&
           a.callSetup == b.callSetup;
}

// The boot effect; true while it owns the screen.
bool renderBoot(Screen target, std::int64_t now) {
    // Once done, the boot effect never plays again until stick_screen_reset.
    if (state.bootStep == kBootDone) return false;
    // The boot effect starts only if the first target is idle. Once started, it keeps the screen
    // until 2709 ms, even if the target changes.
    if (now > kBootEndMs || (target != Screen::idle && state.bootStep == kBootNotStarted)) {
        state.bootStep = kBootDone;
        return false;
    }
    // Before 1300 ms this gives step 0; from then on it gives 4 plus one step per 40 ms. For
    // example, 1660 ms gives 9 + 4 = 13.
    const std::int64_t k = now < kBootBlackMs ? 0 : (now - kBootBlackMs) / kStepMs + 4;
    const int step = static_cast<int>(std::min<std::int64_t>(k, 22));
    // Power-on steps are drawn only when the step changes. From step 22 on, the final picture is
    // redrawn on every call until the boot ends.
    if (!(k <= 21 && step == state.bootStep)) {
        state.bootStep = step;
        if (k <= 21) {
            drawPowerOn(step);
        } else if (target == Screen::idle) {
            rect(0, 0, 135, 240, kStickWhite);
            drawFace(0);
        } else {
            drawConnect(now);
        }
    }
    state.shown = Screen::boot;
    return true;
}

// The power-on effect again when the stick comes to idle from connect or pairing; true while it
// owns the screen.
bool renderTransition(Screen target, std::int64_t now) {
    // The transition is armed on the first idle render after connect or pairing. After that, shown
    // already equals the target, so it is not re-armed.
    if (target == Screen::idle &&
        (state.shown == Screen::connect || state.shown == Screen::pairing))
        state.transitionStart = now - kTransitionLeadMs;
    if (state.transitionStart == kNone) return false;
    const std::int64_t since = now - state.transitionStart;
    // A transition started towards idle keeps playing if the target becomes the meter. Its last
    // step, at since = 1309, is (759 / 40) + 4 = 22.
    if ((target == Screen::idle || target == Screen::meter) && since <= kTransitionEndMs) {
        drawPowerOn(static_cast<int>((since - kTransitionLeadMs) / kStepMs + 4));
        state.shown = target;
        return true;
    }
    // Ending the transition marks the screen as not shown, so the caller redraws the status bar
    // and enters the target afresh.
    state.transitionStart = kNone;
    state.shown = Screen::none;
    return false;
}

} // namespace

// The row arrays must hold height × ((width + 7) / 8) bytes: 12 × 16 gives 2 × 16 = 32.
const StickBitmap stick_phone_bitmap{12, 16, kPhoneRows};
const StickBitmap stick_slash_bitmap{16, 16, kSlashRows};
const StickBitmap stick_bolt_bitmap{8, 9, kBoltRows};

const std::uint8_t* stick_framebuffer() {
    return framebuffer.data();
}

std::uint8_t stick_pixel(int x, int y) {
    // The nibble layout matches stick_fill_rect: pixel n is the low nibble of byte n / 2 when n is
    // even.
    const int n = y * kStickScreenWidth + x;
    const std::uint8_t byte = framebuffer[static_cast<std::size_t>(n / 2)];
    return static_cast<std::uint8_t>(n % 2 == 0 ? byte & 0x0F : byte >> 4);
}

void stick_fill_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint8_t colour) {
    // Clipping folds a negative origin into the size: x = −5 with width 10 gives x0 = 0 and w = 5.
    // Widths left at zero or below draw nothing.
    const std::int32_t x0 = std::max(x, 0);
    const std::int32_t w = std::min(width + std::min(x, 0), kStickScreenWidth - x0);
    const std::int32_t y0 = std::max(y, 0);
    const std::int32_t h = std::min(height + std::min(y, 0), kStickScreenHeight - y0);
    if (w < 1 || h < 1) return;
    // Only the low four bits of the colour are kept, so the neighbouring pixel in the same byte is
    // never disturbed.
    const auto index = static_cast<std::uint8_t>(colour & 0x0F);
    for (std::int32_t row = y0; row < y0 + h; ++row) {
        for (std::int32_t column = x0; column < x0 + w; ++column) {
            const std::int32_t n = row * kStickScreenWidth + column;
            std::uint8_t& byte = framebuffer[static_cast<std::size_t>(n / 2)];
            byte = n % 2 == 0 ? static_cast<std::uint8_t>((byte & 0xF0) | index)
                              : static_cast<std::uint8_t>((byte & 0x0F) | (index << 4));
        }
    }
}

void stick_draw_bitmap(const StickBitmap& bitmap, std::int32_t x, std::int32_t y,
                       std::int32_t scale, std::uint8_t colour) {
    const int stride = (bitmap.width + 7) / 8;
    for (int r = 0; r < bitmap.height; ++r) {
        for (int c = 0; c < bitmap.width; ++c) {
            // Columns are read most significant bit first within each row's bytes. Every set bit
            // becomes a scale × scale square.
            const std::uint8_t byte = bitmap.rows[r * stride + c / 8];
            if ((byte >> (7 - c % 8)) & 1)
                stick_fill_rect(x + c * scale, y + r * scale, scale, scale, colour);
        }
    }
}

std::int32_t stick_text_width(const char* text, std::int32_t scale) {
    std::int32_t count = 0;
    for (const char* p = text; *p != '\0'; ++p)
        ++count;
    return scale * (6 * count - 1);
}

std::int32_t stick_draw_text(std::int32_t x, std::int32_t y, const char* text, std::int32_t scale,
                             std::uint8_t colour) {
    std::int32_t pen = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        auto code = static_cast<unsigned char>(*p);
        // Replacing other codes with '?' keeps the glyph index inside the table.
        if (code < 0x20 || code > 0x7E) code = '?';
        const std::uint8_t* glyph = &kFont[(code - 0x20) * 5];
        // Glyphs are five columns by seven rows inside a six-column cell, so text has a one-column
        // gap between characters.
        for (std::int32_t column = 0; column < 5; ++column)
            for (std::int32_t row = 0; row < 7; ++row)
                if ((glyph[column] >> row) & 1)
                    stick_fill_rect(x + pen + column * scale, y + row * scale, scale, scale,
                                    colour);
        pen += 6 * scale;
    }
    return pen;
}

// This only records the press; the next idle render shows the lock, and a render whose target is
// not idle discards it.
void stick_screen_press(std::uint8_t turnedOn, std::int64_t now) {
    state.pressTime = now;
    state.pressLocks = turnedOn != 0;
}

// Idle step, blink and meter timing are kept. Because shown becomes none, the next render still
// treats its screen as newly entered.
void stick_screen_reset() {
    state.shown = Screen::none;
    state.bootStep = kBootNotStarted;
    state.transitionStart = kNone;
    state.pressTime = kNone;
    state.frameDrawn = kNoFrame;
    state.status = StickScreenInput{};
}

void stick_screen_render(const StickScreenInput& in, std::int64_t now) {
    // An update overrides every other screen. It also ends the boot effect for good and drops any
    // pending press or transition.
    if (in.upgrading != 0) {
        if (state.shown != Screen::updating) drawUpdating();
        state.shown = Screen::updating;
        state.bootStep = kBootDone;
        state.pressTime = kNone;
        state.transitionStart = kNone;
        return;
    }
    // The priority is: pairing prompt, then audio (the meter), then paired (the idle face),
    // otherwise the connect picture.
    const Screen target = in.pairingPrompt != 0 ? Screen::pairing
                          : in.audio != 0       ? Screen::meter
                          : in.paired != 0      ? Screen::idle
                                                : Screen::connect;
    if (renderBoot(target, now) || renderTransition(target, now)) return;
    // A press that arrives while the idle face is not the target is dropped, so it cannot show a
    // stale lock later.
    if (target != Screen::idle) state.pressTime = kNone;

    const Screen previous = state.shown;
    state.shown = target;
    // Half-periods of 500 ms: 0 for the first half of each second, 1 for the second half.
    const int blink = static_cast<int>((now / 500) % 2);
    if (target == Screen::idle || target == Screen::meter) {
        // The status bar is redrawn when the screen is entered, when a shown field changes, when a
        // connecting phone's blink flips, or at least every 5001 ms.
        if (target != previous || !sameStatus(in, state.status) ||
            (in.phone == 1 && blink != state.blink) || now - state.statusTime >= kStatusRefreshMs) {
            drawStatusBar(in, blink);
            state.status = in;
            state.statusTime = now;
        }
    }
    state.blink = blink;

    switch (target) {
    case Screen::connect:
        drawConnect(now);
        break;
    case Screen::pairing:
        drawPairing(now);
        break;
    case Screen::idle:
        renderIdle(previous != Screen::idle, now);
        break;
    case Screen::meter:
        renderMeter(in, previous != Screen::meter, now);
        break;
    default:
        break;
    }
}

} // namespace vvx::accessory
