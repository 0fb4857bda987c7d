/*
 * Drives the button's hover highlight and the bot's blink. Entering starts closing the eyes and
 * dipping the antenna, and queues a reopening 0.11 s later. `frame` applies that reopening on the
 * first frame at or after its due time, animating it from the due time rather than from the
 * frame's own time.
 */
#include "app/voicecheck/ButtonMotion.h"

#include <algorithm>

namespace vvx::voicecheck {

void ButtonMotion::hover(bool inside, double now, bool reduceMotion) {
    frame(now);
    hovering_ = inside;
    hover_.animate(inside ? 1 : 0, now, ui::Motion::easeOut(0.15));
    if (!inside || reduceMotion) return;
    eyes_.animate(0, now, ui::Motion::easeIn(0.07));
    bob_.animate(1, now, ui::Motion::springy(ui::Spring::response(0.22, 0.5)));
    reopenAt_.push_back(now + 0.11);
}

void ButtonMotion::frame(double now) {
    // Due times (at or before now) move to the back in their original order, so each reopening
    // starts at its own moment even when a frame comes late.
    const auto due = std::stable_partition(reopenAt_.begin(), reopenAt_.end(),
                                           [now](double at) { return at > now; });
    for (auto it = due; it != reopenAt_.end(); ++it) {
        eyes_.animate(1, *it, ui::Motion::easeOut(0.14));
        // Low damping: the antenna wobbles back into place.
        bob_.animate(0, *it, ui::Motion::springy(ui::Spring::response(0.4, 0.35)));
    }
    reopenAt_.erase(due, reopenAt_.end());
}

double ButtonMotion::highlight(double now, bool windowOpen) const {
    // With the window open, the circle rests at 0.08 instead of 0; hovering raises either one to
    // 0.12.
    const double base = windowOpen ? 0.08 : 0;
    return base + (0.12 - base) * hover_.value(now);
}

bool ButtonMotion::settled(double now) const {
    return reopenAt_.empty() && hover_.settled(now) && eyes_.settled(now) && bob_.settled(now);
}

} // namespace vvx::voicecheck
