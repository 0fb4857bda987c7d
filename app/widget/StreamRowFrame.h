#pragma once
// What the stream row shows at one frame, from the model's state and the time: the chip's tint
// target, the shackle's lift and the lock's scale, the entrance of bars and chip after the
// popover opens, and the two rings that pulse at the microphone end. Times are seconds on the
// steady clock.

#include <array>
#include <optional>

namespace vvx::ui {

struct TrackInputs {
    enum class Phase { off, starting, protecting } phase = Phase::off;
    double sinceEpoch = 0; // seconds since the wave's epoch
    bool locked = false;
    std::optional<double> sinceLockChange; // none before the first change
    double sinceShown = 0;                 // seconds since the popover was presented
    bool reduceMotion = false;
};

struct TrackFrame {
    double tintTarget = 0;
    double lift = 9;
    double scale = 1;            // the lock's timeline scale (pop on opening, bump on locking)
    double revealLimitShare = 1; // share of (width + 28) revealed; 1 reveals everything
    double chipOpacity = 1;
};

TrackFrame trackFrame(const TrackInputs& in);

// Geometry of the track: its height, the chip and the canvas's reach above and below.
inline constexpr double kTrackHeight = 46.8, kChipCorner = 11.7, kTrackBleed = 11.7;

struct Ring {
    double scale, opacity;
};
// The two rings around the microphone end at time tau, louder rings brighter (level 0 to 1).
std::array<Ring, 2> ripples(double tau, double level);

} // namespace vvx::ui
