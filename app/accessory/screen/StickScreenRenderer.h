#pragma once
// The stick's display drawn the way its firmware draws it: a 135 × 240 framebuffer of 4-bit
// palette indices and the screens of the stick (power-on effect, connect picture, pairing
// prompt, idle face with the lock animation, level meter, firmware update, status bar).
//
// One renderer per process: its state lives in this file's unit, is not synchronised and is
// used from the main thread only. The functions allocate nothing; most screens are redrawn
// only when something they show changed.

#include <array>
#include <cstdint>

namespace vvx::accessory {

inline constexpr int kStickScreenWidth = 135;
inline constexpr int kStickScreenHeight = 240;
inline constexpr int kStickScreenPixels = kStickScreenWidth * kStickScreenHeight;
// Two pixels a byte: pixel n in byte n / 2, the low nibble for even n.
inline constexpr int kStickFramebufferBytes = kStickScreenPixels / 2;
inline constexpr int kStickLevelSamples = 45;

// Palette indices by name.
enum StickColour : std::uint8_t {
    kStickWhite = 0,
    kStickBlack = 1,
    kStickViolet = 2,
    kStickLavender = 3,
    kStickLightGrey = 4,
    kStickGrey = 5,
    kStickDarkGrey = 6,
    kStickRed = 7,
    kStickGreen = 8,
    kStickCharcoal = 9,
    kStickOrange = 10,
};

// RGB565 entries, each stored big-endian as the stick's LCD takes them.
extern const std::array<std::uint8_t, 32> stick_palette;

// What the screen shows; booleans are 0 or 1.
struct StickScreenInput {
    std::int32_t battery = 0; // percent
    std::uint8_t charging = 0;
    std::uint8_t phone = 0; // 0 none, 1 connecting, 2 connected
    std::uint8_t mac = 0;   // 0 no link, 1 USB, 2 Bluetooth
    std::uint8_t paired = 0;
    std::uint8_t pairingPrompt = 0;
    std::uint8_t matchCodeShown = 0; // never set here
    std::uint32_t matchCode = 0;     // never set here
    std::int32_t holdMs = 0;         // never set here
    std::uint8_t upgrading = 0;
    std::uint8_t audio = 0; // the phone's audio link is up
    std::uint8_t protectedOn = 0;
    std::uint8_t callSetup = 0;           // never drawn
    const std::uint8_t* levels = nullptr; // 45 samples 0-255, oldest first
};

// A one-bit picture: rows of (width + 7) / 8 bytes, most significant bit first.
struct StickBitmap {
    int width;
    int height;
    const std::uint8_t* rows;
};
extern const StickBitmap stick_phone_bitmap;
extern const StickBitmap stick_slash_bitmap;
extern const StickBitmap stick_bolt_bitmap;

// The framebuffer the functions draw into.
const std::uint8_t* stick_framebuffer();
// The palette index of one pixel.
std::uint8_t stick_pixel(int x, int y);

// Primitives; each ends in stick_fill_rect, which clips to the screen.
void stick_fill_rect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint8_t colour);
void stick_draw_bitmap(const StickBitmap& bitmap, std::int32_t x, std::int32_t y,
                       std::int32_t scale, std::uint8_t colour);
std::int32_t stick_text_width(const char* text, std::int32_t scale);
// Returns the pen's advance; characters outside 0x20-0x7E print as "?".
std::int32_t stick_draw_text(std::int32_t x, std::int32_t y, const char* text, std::int32_t scale,
                             std::uint8_t colour);

// A front-button press at `now` (ms) that turned protection on or off.
void stick_screen_press(std::uint8_t turnedOn, std::int64_t now);
// Back to the start: the boot effect plays again. The framebuffer is kept.
void stick_screen_reset();
// Draws the screen for the inputs; `now` counts milliseconds since the screen's clock started.
void stick_screen_render(const StickScreenInput& input, std::int64_t now);

} // namespace vvx::accessory
