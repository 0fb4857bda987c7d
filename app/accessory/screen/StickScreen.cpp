/*
 * Turns the stick's on-device screen code into an RGBA image for the window. render feeds that
 * code a record built from the inputs plus a rolling history of audio levels, then expands its
 * palette-indexed framebuffer to eight-bit channels. restart sets the time origin for every later
 * render. The press counter is compared between renders, so each change plays one press.
 */
#include "app/accessory/screen/StickScreen.h"

#include <algorithm>
#include <cmath>

namespace vvx::accessory {

StickScreen::Pixels StickScreen::filled() {
    Pixels pixels;
    pixels.fill(255);
    return pixels;
}

void StickScreen::restart(std::int64_t nowMs) {
    bootedAt_ = nowMs;
    stick_screen_reset();
}

std::uint8_t StickScreen::sample(float level) {
    // NaN would pass through clamp unchanged, so it is mapped to 0 first. Otherwise 0 to 1 scales
    // to 0 to 255 and is truncated: 0.5 gives 127, and 1.2 clamps to 255.
    if (std::isnan(level)) return 0;
    return static_cast<std::uint8_t>(std::clamp(level * 255.0f, 0.0f, 255.0f));
}

const StickScreen::Pixels& StickScreen::render(const Inputs& inputs, std::int64_t nowMs) {
    // Shifts the level history left by one, dropping the oldest sample, so the newest is always
    // last. Without audio a 0 is written, which keeps the history moving.
    std::rotate(wave_.begin(), wave_.begin() + 1, wave_.end());
    wave_.back() = inputs.audio ? sample(inputs.level) : 0;

    const std::int64_t now = nowMs - bootedAt_;
    // The first render only learns the counter: a press before the window opened isn't shown.
    if (seenPresses_ && *seenPresses_ != inputs.presses)
        stick_screen_press(inputs.pressLocks ? 1 : 0, now);
    seenPresses_ = inputs.presses;

    StickScreenInput record;
    record.battery = static_cast<std::int32_t>(inputs.battery);
    record.charging = inputs.charging ? 1 : 0;
    record.phone = inputs.phone;
    record.mac = inputs.mac;
    record.paired = inputs.paired ? 1 : 0;
    record.pairingPrompt = inputs.pairingPrompt ? 1 : 0;
    record.upgrading = inputs.upgrading ? 1 : 0;
    record.audio = inputs.audio ? 1 : 0;
    record.protectedOn = inputs.protectedOn ? 1 : 0;
    record.callSetup = inputs.callSetup;
    record.levels = wave_.data();
    stick_screen_render(record, now);

    const std::uint8_t* framebuffer = stick_framebuffer();
    for (int n = 0; n < kStickScreenPixels; ++n) {
        // Two pixels share each byte: even pixels take the low nibble and odd pixels the high one.
        // The nibble indexes the palette, which stores two bytes per entry with the high byte
        // first.
        const std::uint8_t byte = framebuffer[n / 2];
        const int index = n % 2 == 0 ? byte & 0x0F : byte >> 4;
        const auto value =
            static_cast<std::uint32_t>((stick_palette[static_cast<std::size_t>(2 * index)] << 8) |
                                       stick_palette[static_cast<std::size_t>(2 * index + 1)]);
        const std::uint64_t r5 = value >> 11, g6 = (value >> 5) & 0x3F, b5 = value & 0x1F;
        auto* pixel = &rgba_[static_cast<std::size_t>(4 * n)];
        // Multiplying and shifting spreads 5 bits onto 0 to 255. For example, 31 × 2156535 >> 18
        // is 255, and 16 gives 131; green does the same for 6 bits, with 63 giving 255. Only the
        // first three bytes of each pixel are written here.
        pixel[0] = static_cast<std::uint8_t>((r5 * 2156535) >> 18);
        pixel[1] = static_cast<std::uint8_t>((g6 * 4244475) >> 20);
        pixel[2] = static_cast<std::uint8_t>((b5 * 2156535) >> 18);
    }
    return rgba_;
}

} // namespace vvx::accessory
