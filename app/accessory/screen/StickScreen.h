#pragma once
// The stick's screen as the stick window shows it: turns what the stick card knows into the
// renderer's inputs, keeps the last 45 levels for the meter, notices front-button presses and
// converts the framebuffer into RGBA pixels. Main thread only, like the renderer it drives.

#include "app/accessory/screen/StickScreenRenderer.h"

#include <array>
#include <cstdint>
#include <optional>

namespace vvx::accessory {

class StickScreen {
  public:
    struct Inputs {
        int battery = 100; // percent
        bool charging = false;
        std::uint8_t phone = 0; // 0 none, 1 connecting, 2 connected
        std::uint8_t mac = 0;   // 0 none, 1 USB, 2 Bluetooth
        bool paired = false;
        bool pairingPrompt = false;
        bool upgrading = false;
        bool audio = false;
        bool protectedOn = false;
        std::uint8_t callSetup = 0;
        float level = 0;         // 0...1
        int presses = 0;         // the stick's press counter
        bool pressLocks = false; // the last press turned protection on
        bool operator==(const Inputs&) const = default;
    };
    using Pixels = std::array<std::uint8_t, kStickScreenPixels * 4>;

    // Restarts the screen's clock at `nowMs` and the renderer with it: the boot effect replays.
    void restart(std::int64_t nowMs);
    // Draws the inputs at `nowMs` (the caller's clock) and returns the screen as RGBA.
    const Pixels& render(const Inputs& inputs, std::int64_t nowMs);
    const Pixels& pixels() const { return rgba_; }

    // A level 0...1 as a meter sample: 0 for what is not a number.
    static std::uint8_t sample(float level);

  private:
    std::int64_t bootedAt_ = 0;
    std::optional<int> seenPresses_;
    std::array<std::uint8_t, kStickLevelSamples> wave_{};
    Pixels rgba_ = filled();

    static Pixels filled();
};

} // namespace vvx::accessory
