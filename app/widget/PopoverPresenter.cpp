/*
 * Drives the popover through two animated values: alpha_ for the fade, and morph_, the 0-to-1
 * progress from outline from_ to to_. show places the window and posts reveal to the next
 * main-loop turn. hide animates back to the capsule and posts a delayed orderOut. Posted callbacks
 * hold a weak_ptr to self_, whose target the destructor sets to null, so a callback that runs
 * after destruction returns without touching the presenter.
 */
#include "app/widget/PopoverPresenter.h"

#include "app/widget/LevelSlider.h"

namespace vvx::ui {

namespace {

// The body springs open, a little underdamped; it closes on a fixed curve.
const Spring kOpenSpring(260, 29);
constexpr UnitCurve kCloseCurve{0.45, 0, 0.8, 0.3};
constexpr double kCloseSeconds = 0.24;
constexpr UnitCurve kFadeOutCurve{0.55, 0, 0.9, 0.45};

} // namespace

PopoverPresenter::PopoverPresenter(Environment environment)
    : env_(std::move(environment)), self_(std::make_shared<PopoverPresenter*>(this)) {
    // With morph_ starting at 1 and from_ equal to to_, the popover starts settled on the capsule.
    from_ = to_ = collapsedOutline(kContentWidth, 0, nubX_);
}

PopoverPresenter::~PopoverPresenter() {
    *self_ = nullptr;
    // Drops a pending orderOut from hide so it cannot run against a destroyed presenter.
    finishHide_.cancel();
}

double PopoverPresenter::now() const {
    return static_cast<double>(env_.clock.nowNanos()) / 1e9;
}

bool PopoverPresenter::reduceMotion() const {
    // A missing callback counts as motion allowed.
    return env_.reduceMotion && env_.reduceMotion();
}

OutlineGeometry PopoverPresenter::outline(double now) const {
    // The spring can carry morph_ past 1, so this outline may overshoot the open shape.
    return interpolate(from_, to_, morph_.value(now));
}

bool PopoverPresenter::animating(double now) const {
    return !alpha_.settled(now) || !morph_.settled(now);
}

void PopoverPresenter::prewarm() {
    height_ = env_.surface.fittingHeight();
    alpha_.jump(0);
    // Placed far off screen at alpha 0 so the window is realised and laid out unseen; after
    // kPrewarmNanos it is taken down again unless a show made the panel visible in the meantime.
    env_.surface.setFrame(windowFor({-10000, -10000, kContentWidth, height_}));
    layout(true);
    env_.surface.orderFront(false);
    env_.main.postAfter(kPrewarmNanos, [self = std::weak_ptr(self_)] {
        auto alive = self.lock();
        if (!alive || !*alive) return;
        PopoverPresenter& p = **alive;
        if (!p.env_.model.panelVisible()) p.env_.surface.orderOut();
    });
}

void PopoverPresenter::show(const Rect& anchor, const Rect& visible, bool makeKey) {
    height_ = env_.surface.fittingHeight();
    const Placement place = placePopover(anchor, visible, kContentWidth, height_);
    // A hide still fading counts as showing: the motion turns around from what is on screen.
    const bool wasShowing = env_.surface.isFront() && alpha(now()) > 0;
    anchor_ = anchor;
    visible_ = visible;
    nubX_ = place.nubX;
    env_.model.setPanelVisible(true);
    // Only a fresh show starts from transparent; a show that reverses a fade keeps its current
    // alpha.
    if (!wasShowing) alpha_.jump(0);
    // Stops a pending hide from ordering out the window that is being shown again.
    finishHide_.cancel();
    env_.surface.setFrame(place.window);
    // Only a fresh show snaps to the collapsed capsule; a reversal morphs on from the shape on
    // screen.
    layout(!wasShowing);
    env_.surface.orderFront(makeKey);
    // Deferred so the first frame is drawn collapsed at alpha 0 before anything moves.
    env_.main.post([self = std::weak_ptr(self_)] {
        if (auto alive = self.lock(); alive && *alive) (*alive)->reveal();
    });
    listening_ = true;
    env_.surface.changed();
}

void PopoverPresenter::reveal() {
    // A hide between show and this posted call leaves the popover closed.
    if (!env_.model.panelVisible()) return;
    const bool reduce = reduceMotion();
    const double t = now();
    // With reduced motion the body jumps open with no spring and fades in over 0.18 s instead of
    // 0.08 s.
    morphTo(openOutline(kContentWidth, height_, nubX_), true, !reduce);
    alpha_.animate(1, t, Motion::easeOut(reduce ? 0.18 : 0.08));
    presentedAt_ = t;
    presented_ = true;
    env_.surface.changed();
}

void PopoverPresenter::layout(bool firstShow) {
    if (firstShow) morphTo(collapsedOutline(kContentWidth, height_, nubX_), false, false);
}

void PopoverPresenter::morphTo(const OutlineGeometry& target, bool spring, bool animate) {
    const double t = now();
    // Starting from the shape drawn now lets a morph reversed mid-flight continue without a jump.
    from_ = outline(t);
    to_ = target;
    if (!animate) {
        // Without animation from_ equals to_ and morph_ is 1, so the outline settles at once on
        // the target.
        from_ = target;
        morph_.jump(1);
        return;
    }
    morph_.jump(0);
    morph_.animate(
        1, t, spring ? Motion::springy(kOpenSpring) : Motion::timed(kCloseCurve, kCloseSeconds));
}

void PopoverPresenter::hide() {
    // A second hide, or a hide while closed, does nothing.
    if (!env_.model.panelVisible()) return;
    listening_ = false;
    env_.model.setPanelVisible(false);
    presented_ = false;
    const bool reduce = reduceMotion();
    // With reduced motion the body keeps its shape and only fades, over 0.15 s instead of 0.24 s.
    if (!reduce) morphTo(collapsedOutline(kContentWidth, height_, nubX_), false, true);
    const double fade = reduce ? 0.15 : 0.24;
    alpha_.animate(0, now(), Motion::timed(kFadeOutCurve, fade));
    finishHide_.cancel();
    finishHide_ =
        env_.main.postAfter(static_cast<std::int64_t>(fade * 1e9), [self = std::weak_ptr(self_)] {
            auto alive = self.lock();
            if (!alive || !*alive) return;
            PopoverPresenter& p = **alive;
            // A show during the fade set the panel visible again, so the window stays up.
            if (p.env_.model.panelVisible()) return;
            p.env_.surface.orderOut();
            // Resets to the capsule so the next show starts collapsed.
            p.layout(true);
        });
    env_.surface.changed();
    if (onClose) onClose();
}

void PopoverPresenter::contentResized() {
    if (!env_.model.panelVisible()) return;
    const double fitted = env_.surface.fittingHeight();
    // An exact match means nothing changed, so no re-placement is done.
    if (fitted == height_) return;
    height_ = fitted;
    const Placement place = placePopover(anchor_, visible_, kContentWidth, height_);
    nubX_ = place.nubX;
    env_.surface.setFrame(place.window);
    // The body keeps its motion; only where it is heading follows the new size.
    if (presented_) to_ = openOutline(kContentWidth, height_, nubX_);
    env_.surface.changed();
}

bool PopoverPresenter::key(Key key) {
    // Keys are taken only between show and hide.
    if (!listening_) return false;
    auto& model = env_.model;
    // In the level picker, Enter, Space and Escape only close the picker and leave the popover
    // open.
    if (model.showingLevels()) {
        switch (key) {
        case Key::enter:
        case Key::space:
        case Key::escape:
            model.setShowingLevels(false);
            return true;
        case Key::right:
        case Key::left:
            // Past either end the key is still taken, and changes nothing.
            if (const auto next = adjustedLevel(model.level(), key == Key::right ? 1 : -1))
                model.setLevel(*next);
            return true;
        case Key::other:
            return false;
        }
        return false;
    }
    // Outside the picker only Space and Escape are used; Enter, the arrows and other keys are
    // passed on.
    if (key == Key::space) {
        model.toggleLock();
        return true;
    }
    if (key == Key::escape) {
        hide();
        return true;
    }
    return false;
}

PopoverPresenter::Outside PopoverPresenter::mouseDownElsewhere(Point screen) {
    if (!listening_) return Outside::ignored;
    // A click on the slightly enlarged anchor is left to the tray icon's own click, which toggles
    // the popover.
    if (anchor_.grown(2, 2).contains(screen)) return Outside::onAnchor;
    hide();
    return Outside::closed;
}

bool PopoverPresenter::mouseDownInWindow(Point window) {
    // Clicks on the body pass through; clicks in the shadow margins around it close the popover.
    if (bodyInWindow(kContentWidth, height_).contains(window)) return false;
    hide();
    return true;
}

} // namespace vvx::ui
