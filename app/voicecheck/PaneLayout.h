#pragma once
// Where the Voice Check pane puts its parts for a size: one scale factor, the headline, the two
// window lights, the lean row, the history frame and its key, and the five areas it reserves for
// the live view. Points, origin at the pane's top left, y down.

#include "app/motion/VectorPath.h"
#include "app/voicecheck/LeanMotion.h"

namespace vvx::voicecheck {

// min(W / 540, H / 250), never below 1 nor above 1.3.
double paneScale(double width, double height);

struct PaneLayout {
    double scale = 1;
    double keyScale = 1;                 // the scale capped at 1.15, for the key
    ui::Rect title;                      // the headline's line, centred under the meter
    ui::Point closeLight, minimizeLight; // centres; each light is 12 across, hit 16
    ui::Rect chart, key;
    LiveParts parts;
};

// titleHeight and keyHeight: the measured line heights of the headline and the key at the
// layout's scales (see paneScale; the key's is min(scale, 1.15)).
PaneLayout paneLayout(double width, double height, double titleHeight, double keyHeight);

inline constexpr double lightSize = 12, lightHit = 16, lightSpacing = 8;

} // namespace vvx::voicecheck
