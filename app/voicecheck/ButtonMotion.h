#pragma once
// The popover's Voice Check button as numbers: its highlight circle and, when the pointer comes
// in, the bot's blink with a dip and wobble of its antenna. Times in seconds; the view calls
// `frame` before each drawing so the delayed reopening of the eyes runs on the frame clock.

#include "app/motion/AnimatedValue.h"

#include <vector>

namespace vvx::voicecheck {

class ButtonMotion {
  public:
    static constexpr double em = 13;
    static constexpr double buttonSide = 1.45 * em; // 18.85
    static constexpr double faceSide = 0.98 * em;   // 12.74
    static constexpr double faceDrop = 0.02 * em;

    // The pointer entered or left; a blink only on entering and only with motion allowed.
    void hover(bool inside, double now, bool reduceMotion);
    // Runs the reopenings that are due.
    void frame(double now);

    bool hovering() const { return hovering_; }
    // White opacity of the circle behind the face.
    double highlight(double now, bool windowOpen) const;
    double eyes(double now) const { return eyes_.value(now); }
    double bob(double now) const { return bob_.value(now); }
    // Nothing moves any more (the view may stop asking for frames).
    bool settled(double now) const;

  private:
    bool hovering_ = false;
    ui::AnimatedValue hover_{0}, eyes_{1}, bob_{0};
    std::vector<double> reopenAt_;
};

} // namespace vvx::voicecheck
