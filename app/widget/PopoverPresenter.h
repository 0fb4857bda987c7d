#pragma once
// The popover's behaviour without a toolkit: the two-step show (placed at alpha 0 with the body
// collapsed, then on the next turn of the main loop springing open while fading in), the hide
// (shrinking and fading, then taken off screen), the prewarm, the keys it takes while open and
// the clicks that close it. The window it drives is a Surface; the animated alpha and outline
// are read from here at every frame. Main thread only.

#include "app/control/ProtectionLevel.h"
#include "app/motion/AnimatedValue.h"
#include "app/widget/PopoverOutline.h"
#include "app/widget/PopoverPlacement.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

#include <functional>
#include <memory>

namespace vvx::ui {

class PopoverPresenter {
  public:
    // The window: its content's natural size, its frame and its place on screen.
    class Surface {
      public:
        virtual ~Surface() = default;
        virtual double fittingHeight() = 0; // of the content at kContentWidth
        virtual void setFrame(const Rect& window) = 0;
        virtual void orderFront(bool makeKey) = 0;
        virtual void orderOut() = 0;
        virtual bool isFront() const = 0;
        // Something drawn changed: repaint, and keep frames coming while anything moves.
        virtual void changed() = 0;
    };
    // What the popover reads and writes of the widget model.
    struct ModelPort {
        std::function<bool()> panelVisible;
        std::function<void(bool)> setPanelVisible;
        std::function<bool()> showingLevels;
        std::function<void(bool)> setShowingLevels;
        std::function<control::ProtectionLevel()> level;
        std::function<void(control::ProtectionLevel)> setLevel;
        std::function<void()> toggleLock;
    };
    struct Environment {
        Surface& surface;
        ModelPort model;
        platform::Executor& main;
        const platform::Clock& clock;
        std::function<bool()> reduceMotion;
    };
    enum class Key { enter, space, escape, left, right, other };

    static constexpr std::int64_t kPrewarmNanos = 250'000'000;
    static constexpr double kInitialNubX = 188.5;

    explicit PopoverPresenter(Environment environment);
    ~PopoverPresenter();
    PopoverPresenter(const PopoverPresenter&) = delete;
    PopoverPresenter& operator=(const PopoverPresenter&) = delete;

    std::function<void()> onClose;

    void prewarm();
    // Shows the popover under `anchor` (screen coordinates) on a screen with that free area.
    void show(const Rect& anchor, const Rect& visible, bool makeKey);
    void hide();
    // The content's height changed while open: measured again, placed again at the same anchor.
    void contentResized();

    // A key while the popover has the keyboard; true when the popover used it.
    bool key(Key key);
    // A mouse-down outside the window, in screen coordinates: it closes the popover, except on
    // the tray icon, whose own click toggles it (the answer says which).
    enum class Outside { closed, onAnchor, ignored };
    Outside mouseDownElsewhere(Point screen);
    // A mouse-down in the window, in window coordinates; true when it closed the popover.
    bool mouseDownInWindow(Point window);

    // What the window draws at `now` (seconds on the clock).
    double alpha(double now) const { return alpha_.value(now); }
    OutlineGeometry outline(double now) const;
    bool animating(double now) const;
    double width() const { return kContentWidth; }
    double height() const { return height_; }
    bool presented() const { return presented_; }
    double presentedAt() const { return presentedAt_; }
    double nubX() const { return nubX_; }
    double now() const;

  private:
    void reveal();
    void layout(bool firstShow);
    void morphTo(const OutlineGeometry& target, bool spring, bool animate);
    bool reduceMotion() const;

    Environment env_;
    std::shared_ptr<PopoverPresenter*> self_;
    AnimatedValue alpha_;
    OutlineGeometry from_, to_;
    AnimatedValue morph_{1};
    double height_ = 0;
    bool presented_ = false;
    double presentedAt_ = -1e9;
    double nubX_ = kInitialNubX;
    Rect anchor_, visible_;
    bool listening_ = false;
    platform::TimerHandle finishHide_;
};

} // namespace vvx::ui
