// The popover's placement and behaviour on the manual clock: where it goes, the two-step show,
// the hide and its fade, the prewarm, the keys it takes and the clicks that close it.
#include "app/widget/PopoverPresenter.h"

#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vvx::ui {
namespace {

using control::ProtectionLevel;
// One millisecond in the manual clock's units, so advance(1000 * kMs) moves the clock on by one
// second.
constexpr std::int64_t kMs = 1'000'000;

TEST(PlacementTest, UnderTheAnchorInsideTheScreen) {
    const Rect screen{0, 0, 1024, 768};
    struct Case {
        const char* name;
        Rect anchor, visible;
        // The expected body corner and arrow centre. For "centred" the anchor's middle is 512, and
        // the body starts 188.5 to its left, at 323.5, which rounds to 324. "Right edge" is
        // clamped to 8 from the right, giving 639, with the arrow at 1012 - 639 = 373. "Narrower
        // screen" gets x 300 - 8 - 377 = -85 and arrow 110 + 85 = 195. "Bottom tray" sits 2 above
        // the anchor, at 744 - 2 - 169 = 573.
        double bodyX, bodyY, nubX;
    } cases[] = {
        {"centred", {500, 0, 24, 24}, screen, 512 - 188.5 /* 323.5 rounds away */, 26, 188.5},
        {"right edge", {1000, 0, 24, 24}, screen, 1024 - 8 - 377, 26, 1012 - 639},
        {"left edge", {0, 0, 24, 24}, screen, 8, 26, 4},
        {"narrower screen", {100, 0, 20, 20}, {0, 0, 300, 600}, 300 - 8 - 377, 22, 110 + 85},
        {"offset screen", {1500, 30, 24, 24}, {1024, 30, 800, 600}, 1512 - 188.5, 56, 188.5},
        {"bottom tray", {500, 744, 24, 24}, screen, 512 - 188.5, 744 - 2 - 169, 188.5},
    };
    for (const auto& c : cases) {
        const auto place = placePopover(c.anchor, c.visible, 377, 169);
        EXPECT_EQ(place.body.x, std::round(c.bodyX)) << c.name;
        EXPECT_EQ(place.body.y, c.bodyY) << c.name;
        // Wherever the body is clamped, the arrow still points at the anchor's middle, measured
        // from the body's left edge.
        EXPECT_NEAR(place.nubX, c.anchor.midX() - place.body.x, 1e-9) << c.name;
        // The window is the body widened by 36 on each side and extended 64 below, with the same
        // top. The spare room holds the shadow and the side margins.
        EXPECT_EQ(place.window, (Rect{place.body.x - 36, place.body.y, 377 + 72, 169 + 64}))
            << c.name;
    }
    // Halves round away from zero.
    EXPECT_EQ(placePopover({500, 0, 0, 0}, screen, 377, 169).body.x, 312);
    // Anchor bottom 0.5 plus the gap of 2 gives 2.5, which rounds to 3.
    EXPECT_EQ(placePopover({0, 0.5, 0, 0}, screen, 377, 169).body.y, 3);
}

// Without a tray icon the popover opens at the task bar's edge: the edge whose panel takes the
// most room, the top when none takes any; placed there, it stays inside the free area.
TEST(PlacementTest, WithoutAnIconAtTheTaskBarsEdge) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        Rect screen, visible, anchor;
    } cases[] = {
        {"no panel", screen, screen, {960, 0, 0, 0}},
        {"top panel", screen, {0, 28, 1920, 1052}, {960, 28, 0, 0}},
        {"bottom task bar", screen, {0, 0, 1920, 1040}, {960, 1040, 0, 0}},
        {"bottom bar and thinner top bar", screen, {0, 24, 1920, 1016}, {960, 1040, 0, 0}},
        {"left dock", screen, {64, 0, 1856, 1080}, {64, 0, 0, 0}},
        {"right dock", screen, {0, 0, 1856, 1080}, {1856, 0, 0, 0}},
        {"second screen", {1920, 0, 1280, 1024}, {1920, 0, 1280, 984}, {2560, 984, 0, 0}},
    };
    for (const auto& c : cases) {
        // The anchor is a zero-size rect at the middle of the chosen edge. With a 40 px bottom bar
        // and a 24 px top bar the bottom wins, so y is 1040. On the second screen x is 1920 + 1280
        // / 2 = 2560.
        const Rect anchor = edgeAnchor(c.screen, c.visible);
        EXPECT_EQ(anchor, c.anchor) << c.name;
        const Rect body = placePopover(anchor, c.visible, 377, 169).body;
        EXPECT_GE(body.x, c.visible.x) << c.name;
        EXPECT_LE(body.right(), c.visible.right()) << c.name;
        EXPECT_GE(body.y, c.visible.y) << c.name;
        EXPECT_LE(body.bottom(), c.visible.bottom()) << c.name;
    }
    // A bottom task bar: the popover ends just above it.
    EXPECT_EQ(placePopover(edgeAnchor(screen, {0, 0, 1920, 1040}), {0, 0, 1920, 1040}, 377, 169)
                  .body.bottom(),
              1040 - 2);
}

// The surface's ordering calls are logged as strings and its last frame is kept. Its content
// height can be changed to stand for content that grows.
struct FakeSurface final : PopoverPresenter::Surface {
    double height = 169;
    bool front = false;
    std::vector<std::string> log;
    Rect frame;
    double fittingHeight() override { return height; }
    void setFrame(const Rect& window) override { frame = window; }
    void orderFront(bool makeKey) override {
        front = true;
        log.push_back(makeKey ? "front key" : "front");
    }
    void orderOut() override {
        front = false;
        log.push_back("out");
    }
    bool isFront() const override { return front; }
    void changed() override {}
};

class PresenterTest : public ::testing::Test {
  protected:
    platform::ManualExecutor main;
    FakeSurface surface;
    bool visible = false, levels = false, reduce = false;
    ProtectionLevel level = ProtectionLevel::balanced;
    int toggles = 0, closes = 0;
    // The presenter reads and writes the popover's visibility, the picker's visibility and the
    // level through these fields. Each call to the last callback adds one to toggles. The same
    // manual executor is passed for both executor arguments, so every timer and deferred turn runs
    // on the test's clock.
    PopoverPresenter presenter{
        {surface,
         {[this] { return visible; }, [this](bool v) { visible = v; }, [this] { return levels; },
          [this](bool v) { levels = v; }, [this] { return level; },
          [this](ProtectionLevel l) { level = l; }, [this] { ++toggles; }},
         main,
         main,
         [this] { return reduce; }}};
    // The anchor's middle is 712.5, so the body's x is 712.5 - 188.5 = 524 and the window's x is
    // 524 - 36 = 488. That is the frame expected throughout.
    const Rect anchor{700.5, 0, 24, 24}, screen{0, 0, 1024, 768};

    PresenterTest() {
        presenter.onClose = [this] { ++closes; };
    }
    double now() const { return presenter.now(); }
    // runPending runs the deferred reveal. One further second lets the opening motion finish.
    void showAndSettle() {
        presenter.show(anchor, screen, true);
        main.runPending();
        main.advance(1000 * kMs);
    }
};

TEST_F(PresenterTest, ShowPlacesCollapsedAtAlphaZeroThenSpringsOpenOnTheNextTurn) {
    presenter.show(anchor, screen, true);
    EXPECT_TRUE(visible);
    EXPECT_FALSE(presenter.presented());
    EXPECT_EQ(surface.log, std::vector<std::string>{"front key"});
    // 449 = 377 + 72 and 233 = 169 + 64, placed before anything is revealed.
    EXPECT_EQ(surface.frame, (Rect{488, 26, 449, 233}));
    EXPECT_EQ(presenter.alpha(now()), 0);
    EXPECT_EQ(presenter.outline(now()), collapsedOutline(377, 169, 188.5));

    // The show is split into two turns: this turn starts the spring from the collapsed,
    // transparent state placed above.
    main.runPending(); // the reveal
    EXPECT_TRUE(presenter.presented());
    EXPECT_EQ(presenter.presentedAt(), now());
    main.advance(40 * kMs);
    EXPECT_GT(presenter.alpha(now()), 0);
    EXPECT_LT(presenter.alpha(now()), 1);
    EXPECT_TRUE(presenter.animating(now()));
    main.advance(1000 * kMs);
    EXPECT_EQ(presenter.alpha(now()), 1);
    EXPECT_EQ(presenter.outline(now()), openOutline(377, 169, 188.5));
    EXPECT_FALSE(presenter.animating(now()));
}

TEST_F(PresenterTest, HideFadesShrinksThenOrdersOutAndCallsBackOnce) {
    showAndSettle();
    presenter.hide();
    EXPECT_FALSE(visible);
    EXPECT_FALSE(presenter.presented());
    // The close callback runs once, as soon as the fade begins, not when the window goes away.
    EXPECT_EQ(closes, 1); // right after the fade starts
    main.advance(120 * kMs);
    EXPECT_GT(presenter.alpha(now()), 0);
    // At 120 ms the fade is still running. By 240 ms the surface has been ordered out and the
    // shape is back to the capsule.
    EXPECT_TRUE(surface.front);
    main.advance(120 * kMs);
    EXPECT_FALSE(surface.front);
    EXPECT_EQ(presenter.outline(now()), collapsedOutline(377, 169, 188.5));
    // Hiding what is closed does nothing.
    presenter.hide();
    // A second hide calls nothing back, because the presenter is already closed.
    EXPECT_EQ(closes, 1);
}

TEST_F(PresenterTest, AShowDuringTheHideFadeTurnsAround) {
    showAndSettle();
    presenter.hide();
    main.advance(100 * kMs);
    const double alpha = presenter.alpha(now());
    const auto shape = presenter.outline(now());
    ASSERT_GT(alpha, 0);
    presenter.show(anchor, screen, true);
    // Not reset to the capsule at alpha 0: the motion starts from what is on screen.
    EXPECT_EQ(presenter.alpha(now()), alpha);
    EXPECT_EQ(presenter.outline(now()), shape);
    main.runPending();
    main.advance(1000 * kMs);
    // The order-out that the interrupted hide scheduled is dropped, so the shown popover stays in
    // front.
    EXPECT_TRUE(surface.front); // the old fade's end no longer orders it out
    EXPECT_EQ(presenter.alpha(now()), 1);
}

TEST_F(PresenterTest, PrewarmOrdersOutUnlessAShowCameFirst) {
    presenter.prewarm();
    // Prewarm places the body at x -10000, off screen, and orders it front without making it key.
    // 250 ms later it is ordered out again.
    EXPECT_EQ(surface.frame.x, -10000 - 36);
    EXPECT_TRUE(surface.front);
    main.advance(250 * kMs);
    EXPECT_FALSE(surface.front);

    presenter.prewarm();
    // A show that comes before the prewarm's order-out cancels it.
    presenter.show(anchor, screen, false);
    main.advance(250 * kMs);
    EXPECT_TRUE(surface.front);
}

TEST_F(PresenterTest, ReduceMotionKeepsTheOutlineStillAndOnlyFades) {
    reduce = true;
    presenter.show(anchor, screen, true);
    main.runPending();
    // With reduced motion the outline is open from the reveal on; only alpha changes. It is below
    // 1 at 100 ms and exactly 1 at 200 ms.
    EXPECT_EQ(presenter.outline(now()), openOutline(377, 169, 188.5));
    main.advance(100 * kMs);
    EXPECT_LT(presenter.alpha(now()), 1); // 0.18 s fade in
    main.advance(100 * kMs);
    EXPECT_EQ(presenter.alpha(now()), 1);
    presenter.hide();
    // The hide keeps the open outline, and the window is gone within 150 ms.
    EXPECT_EQ(presenter.outline(now()), openOutline(377, 169, 188.5));
    main.advance(150 * kMs);
    EXPECT_FALSE(surface.front);
}

TEST_F(PresenterTest, KeysFollowTheTable) {
    using Key = PopoverPresenter::Key;
    // While closed, key reports that it did not consume the key.
    EXPECT_FALSE(presenter.key(Key::space)); // closed: nothing is taken
    showAndSettle();
    // Each row sets the picker state and the level, presses a key, then checks the consumption and
    // the results. With the picker open, enter, space and escape close it; left and right step one
    // level but stop at balanced and very strong; other keys pass through. With the picker closed,
    // only space is consumed, and it calls the toggle once.
    struct Case {
        bool picker;
        ProtectionLevel from;
        Key key;
        bool consumed;
        ProtectionLevel to;
        bool pickerAfter;
        int toggles;
    } cases[] = {
        {true, ProtectionLevel::balanced, Key::enter, true, ProtectionLevel::balanced, false, 0},
        {true, ProtectionLevel::balanced, Key::space, true, ProtectionLevel::balanced, false, 0},
        {true, ProtectionLevel::strong, Key::escape, true, ProtectionLevel::strong, false, 0},
        {true, ProtectionLevel::balanced, Key::right, true, ProtectionLevel::strong, true, 0},
        {true, ProtectionLevel::veryStrong, Key::right, true, ProtectionLevel::veryStrong, true, 0},
        {true, ProtectionLevel::veryStrong, Key::left, true, ProtectionLevel::strong, true, 0},
        {true, ProtectionLevel::balanced, Key::left, true, ProtectionLevel::balanced, true, 0},
        {true, ProtectionLevel::balanced, Key::other, false, ProtectionLevel::balanced, true, 0},
        {false, ProtectionLevel::balanced, Key::space, true, ProtectionLevel::balanced, false, 1},
        {false, ProtectionLevel::balanced, Key::enter, false, ProtectionLevel::balanced, false, 0},
        {false, ProtectionLevel::balanced, Key::right, false, ProtectionLevel::balanced, false, 0},
    };
    for (const auto& c : cases) {
        levels = c.picker;
        level = c.from;
        toggles = 0;
        EXPECT_EQ(presenter.key(c.key), c.consumed);
        EXPECT_EQ(level, c.to);
        EXPECT_EQ(levels, c.pickerAfter);
        EXPECT_EQ(toggles, c.toggles);
    }
    // Escape with the picker closed hides the popover. Once hidden, a further escape is not
    // consumed.
    EXPECT_TRUE(presenter.key(Key::escape));
    EXPECT_FALSE(visible);
    EXPECT_FALSE(presenter.key(Key::escape));
}

TEST_F(PresenterTest, ClicksOutsideCloseExceptOnTheTrayIcon) {
    using Outside = PopoverPresenter::Outside;
    // The anchor spans x 700.5 to 724.5 and y 0 to 24; grown by 2 it spans 698.5 to 726.5 and -2
    // to 26. So (698.5, -2) is its corner and 698 lies just outside.
    struct Case {
        Point at;
        Outside answer;
    } cases[] = {
        {{712, 12}, Outside::onAnchor},
        {{698.5, -2}, Outside::onAnchor}, // the anchor grown by 2
        {{698, 12}, Outside::closed},
        {{100, 500}, Outside::closed},
    };
    for (const auto& c : cases) {
        showAndSettle();
        EXPECT_EQ(presenter.mouseDownElsewhere(c.at), c.answer) << c.at.x << "," << c.at.y;
        // A click on the anchor leaves the popover visible; any other outside click hides it.
        EXPECT_EQ(visible, c.answer == Outside::onAnchor);
        presenter.hide();
        // 300 ms lets the hide's fade finish before the next case shows again.
        main.advance(300 * kMs);
    }
    // Once closed, outside clicks are ignored.
    EXPECT_EQ(presenter.mouseDownElsewhere({100, 500}), Outside::ignored);

    showAndSettle();
    // Window coordinates: the body starts 36 in. A press there is left to the content, while a
    // press in the side margin or below the body (y 189 > 169) closes the popover.
    EXPECT_FALSE(presenter.mouseDownInWindow({36 + 10, 50})); // the body: the content's
    EXPECT_TRUE(visible);
    EXPECT_TRUE(presenter.mouseDownInWindow({10, 50})); // the side margin
    EXPECT_FALSE(visible);
    showAndSettle();
    EXPECT_TRUE(presenter.mouseDownInWindow({100, 169 + 20})); // below the body
    EXPECT_FALSE(visible);
}

TEST_F(PresenterTest, GrownContentIsMeasuredAgainAtTheSameAnchor) {
    showAndSettle();
    surface.height = 190;
    presenter.contentResized();
    // The new height is measured and the window re-laid at the same corner, now 190 + 64 tall.
    EXPECT_EQ(surface.frame, (Rect{488, 26, 449, 190 + 64}));
    EXPECT_EQ(presenter.outline(now()), openOutline(377, 190, 188.5));
    presenter.hide();
    surface.height = 150;
    presenter.contentResized(); // closed: measured at the next show
    // While closed, contentResized leaves the frame alone.
    EXPECT_EQ(surface.frame.height, 190 + 64);
}

} // namespace
} // namespace vvx::ui
