#pragma once
// The live view's motion: a critically damped spring that carries the displayed lean towards
// the newest reading, and the voice share eased towards its own. Also the lean track's layout
// for a frame, and the five areas the pane reserves for the live view.

#include "app/motion/VectorPath.h"
#include "app/voicecheck/Reading.h"
#include "app/voicecheck/VerdictColors.h"

#include <map>
#include <optional>

namespace vvx::voicecheck {

class LeanMotion {
  public:
    struct State {
        double lean = 0, velocity = 0, voice = 0;
    };

    // Advances to `now` (seconds) towards the reading; a first frame, or a clock that did not
    // advance, leaves the state as it is; a gap counts as at most 0.1 s.
    void step(const Reading& target, double now);
    const State& state() const { return state_; }

  private:
    State state_;
    std::optional<double> last_;
};

// The live view's frame clock: 60 frames a second, or 30 while the feed is calm, with the chart
// redrawn on every frame at the calm rate and on every other frame at the fast one.
class LiveFrames {
  public:
    struct Tick {
        bool full;        // the chart is redrawn
        bool rateChanged; // the calm state flipped: set the rate anew
    };
    void start(bool calm) { fast_ = !calm; }
    Tick tick(bool calm) {
        const bool changed = fast_ == calm;
        if (changed) fast_ = !calm;
        ++count_;
        return {!fast_ || count_ % 2 == 0, changed};
    }
    double rate() const { return fast_ ? 60 : 30; }

  private:
    bool fast_ = true;
    long count_ = 0;
};

enum class LivePart { meter, bot, track, human, chart };
using LiveParts = std::map<LivePart, ui::Rect>;

// The lean track in its area: rail, centre tick, fill from the centre to the knob, the glow, the
// knob (stretched by its speed) and its dot. Rectangles y down.
struct TrackLayout {
    LeanTint tint;
    ui::Rect rail, tick, fill, knob, dot;
    std::optional<ui::Rect> glow; // nothing when too faint to see
    double glowIntensity = 0;
    double railRadius = 0;
    bool opaqueEndLeft = false; // the fill's opaque end is at the knob
    double dotAlpha = 0;
};
TrackLayout trackLayout(const ui::Rect& area, double lean, double voice, double velocity, double k);

// The track's scale for the live view's size: 1 at 540 × 250, at most 1.3.
double trackScale(double width, double height);

} // namespace vvx::voicecheck
