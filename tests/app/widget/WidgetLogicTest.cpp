// The widget's own rules: the source menu, the level slider and gauge, the texts, the controls
// told to assistive tools, the wave's bars and the stream row's frame values.
#include "app/widget/LevelSlider.h"
#include "app/widget/PopoverAccess.h"
#include "app/widget/SourceMenu.h"
#include "app/widget/StreamRowFrame.h"
#include "app/widget/WaveBars.h"
#include "app/widget/WidgetGlyphs.h"
#include "app/widget/WidgetTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vvx::ui {
namespace {

using control::ProtectionLevel;
using control::Source;
using Kind = SourceMenuEntry::Kind;

// Keeps only the choice entries, as title and check pairs, dropping headers, separators and status
// lines.
std::vector<std::pair<std::string, bool>> choices(const std::vector<SourceMenuEntry>& menu) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : menu)
        if (e.kind == Kind::choice) out.emplace_back(e.title, e.checked);
    return out;
}

TEST(SourceMenuTest, TheMarkFollowsTheChoiceAndTheActiveInput) {
    // twin shares usb's name but has a different id, to test how entries with one name are marked.
    const Source builtIn{1, "Built-in Mic", false, 0}, usb{2, "USB Mic", false, 1},
        twin{3, "USB Mic", false, 1};
    struct Case {
        const char* name;
        SourceMenuState state;
        std::vector<std::pair<std::string, bool>> expected;
    } cases[] = {
        {"automatic with an input",
         {{builtIn, usb}, builtIn, builtIn, {}, true, true},
         {{"Automatic (Built-in Mic)", true}, {"Built-in Mic", false}, {"USB Mic", false}}},
        {"automatic without any input", {{}, {}, {}, {}, true, true}, {{"Automatic", true}}},
        {"named and active",
         {{builtIn, usb}, builtIn, usb, {"USB Mic"}, true, false},
         {{"Automatic (Built-in Mic)", false}, {"Built-in Mic", false}, {"USB Mic", true}}},
        {"two with one name: the active id wins",
         {{usb, twin}, usb, twin, {"USB Mic"}, true, false},
         {{"Automatic (USB Mic)", false}, {"USB Mic", false}, {"USB Mic", true}}},
        {"chosen name gone",
         {{builtIn}, builtIn, builtIn, {"USB Mic"}, true, true},
         {{"Automatic (Built-in Mic)", true}, {"Built-in Mic", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choices(sourceMenu(c.state)), c.expected) << c.name;

    const auto empty = sourceMenu({{}, {}, {}, {}, false, true});
    // Even with no sources the menu has five entries: header, Automatic, two separators and a
    // status line. The status line's title follows the fifth state field.
    ASSERT_EQ(empty.size(), 5u);
    EXPECT_EQ(empty[0], (SourceMenuEntry{Kind::header, "Source", false, {}}));
    EXPECT_EQ(empty[2].kind, Kind::separator);
    EXPECT_EQ(empty[3].kind, Kind::separator);
    EXPECT_EQ(empty[4].title, "The \u201CVeilvox\u201D microphone is missing");
    EXPECT_EQ(sourceMenu({{}, {}, {}, {}, true, true})[4].title,
              "Goes out as the \u201CVeilvox\u201D microphone");
    // Entries choose what they say.
    const auto named = sourceMenu({{usb}, {}, {}, {}, true, true});
    // Automatic carries an empty Choice; a named entry carries its source's name.
    EXPECT_EQ(named[1].choice, control::WidgetModel::Choice{});
    EXPECT_EQ(named[3].choice, control::WidgetModel::Choice{"USB Mic"});
}

TEST(LevelSliderTest, StopsNearestAndDrags) {
    const LevelTrackLayout layout{kSliderWidth, kSliderHeight};
    // The three stops are 93.6 apart. The boundaries between them are at their midpoints, (15.6 +
    // 109.2) / 2 = 62.4 and (109.2 + 202.8) / 2 = 156, and a point exactly on one goes to the
    // lower stop.
    EXPECT_NEAR(layout.stopX(0), 15.6, 1e-9);
    EXPECT_NEAR(layout.stopX(1), 109.2, 1e-9);
    EXPECT_NEAR(layout.stopX(2), 202.8, 1e-9);
    struct Case {
        double x;
        int level;
    } cases[] = {{0, 0},     {62.4, 0} /* halfway goes to the lower */,
                 {62.5, 1},  {156, 1},
                 {156.1, 2}, {500, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(layout.nearest(c.x), c.level) << c.x;

    LevelDrag drag(layout);
    auto level = ProtectionLevel::balanced;
    // A press without moving selects the nearest stop at once.
    EXPECT_EQ(drag.moved(110, level), ProtectionLevel::strong);
    level = ProtectionLevel::strong;
    // During the drag the knob follows the pointer (110), not the stop (109.2).
    EXPECT_NEAR(drag.knobX(level), 110, 1e-9);
    // Across all three stops: one change per crossing.
    int changes = 0;
    // Sweeping x from 0 to 218 in steps of 1: x 0 gives balanced, x 63 gives strong, x 157 gives
    // very strong. Between crossings moved returns nothing.
    for (double x = 0; x <= 218.4; x += 1)
        if (auto n = drag.moved(x, level)) level = *n, ++changes;
    EXPECT_EQ(changes, 3); // strong → balanced, → strong, → very strong
    EXPECT_EQ(level, ProtectionLevel::veryStrong);
    // The pointer ends at 218, but the knob is held at the last stop, 202.8.
    EXPECT_NEAR(drag.knobX(level), 202.8, 1e-9); // held at the last stop
    drag.ended();
    // After ended the knob snaps to the given level's stop.
    EXPECT_NEAR(drag.knobX(ProtectionLevel::strong), 109.2, 1e-9);

    // Stepping past either end gives no level, not a clamped one.
    EXPECT_EQ(adjustedLevel(ProtectionLevel::veryStrong, 1), std::nullopt);
    EXPECT_EQ(adjustedLevel(ProtectionLevel::balanced, -1), std::nullopt);
    EXPECT_EQ(adjustedLevel(ProtectionLevel::strong, 1), ProtectionLevel::veryStrong);
}

TEST(GaugeTest, NeedleAndArcs) {
    struct Case {
        double fraction, angle;
        bool remaining;
    } cases[] = {
        {0, 135, true},
        {1.0 / 3, 225, true},
        {1, 405, false},
        {0.9963, 404.001, false},
        {1.3, 135 + 270 * 1.15, false},
        {-1, 135, true},
        {std::numeric_limits<double>::quiet_NaN(), 135, true},
    };
    for (const auto& c : cases) {
        const auto g = gaugeShape(15.21, 15.21, c.fraction);
        EXPECT_NEAR(g.angleDegrees, c.angle, 1e-3) << c.fraction;
        EXPECT_EQ(!g.remaining.empty(), c.remaining) << c.fraction;
    }
    const auto g = gaugeShape(20, 20, 0);
    EXPECT_NEAR(g.lineWidth, 2.4, 1e-9);
    // The needle points down-left at 0.
    const auto& end = g.needle.elements().back().to;
    EXPECT_LT(end.x, 10);
    EXPECT_GT(end.y, 10);
    EXPECT_DOUBLE_EQ(gaugeValue(ProtectionLevel::strong), 2.0 / 3);
}

TEST(WidgetTextsTest, NamesAndHelp) {
    // A trailing " Microphone" is dropped only when a name comes before it.
    EXPECT_EQ(sourceDisplayName("Yeti Microphone"), "Yeti");
    EXPECT_EQ(sourceDisplayName(" Microphone"), " Microphone");
    EXPECT_EQ(sourceDisplayName("Microphone Array"), "Microphone Array");
    EXPECT_EQ(micEndHelp(std::nullopt), "Microphone: none. Click to choose the source.");
    EXPECT_EQ(micEndHelp("USB Mic"), "Microphone: USB Mic. Click to choose the source.");
    struct Case {
        LockState state;
        std::string help;
    } cases[] = {
        {{false, true, true, "Off", {}}, "Update Veilvox to keep using it"},
        {{true, true, true, "On", {}}, "Stop protection (Space)"},
        {{false, true, false, "Off", {}}, "Go veilvox (Space)"},
        {{false, false, false, "No microphone", std::string("Plug one in.")}, "Plug one in."},
        {{false, false, false, "No microphone", {}}, "No microphone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lockHelp(c.state), c.help);
    EXPECT_EQ(lockValue(true), "On");
    EXPECT_EQ(lockHint(false), "Reshapes your voice so AI can't transcribe it");
    EXPECT_EQ(levelIconHelp(ProtectionLevel::veryStrong), "Protection level: Very Strong");
    EXPECT_EQ(levelCaptionHelp(ProtectionLevel::balanced),
              "Strong protection with the most natural sound. Stronger levels protect more but "
              "sound more processed.");
    EXPECT_NE(virtualMicEndHelp(true).find("get your reshaped voice."), std::string::npos);
    EXPECT_NE(virtualMicEndHelp(false).find("Click the lock to reshape it."), std::string::npos);
}

// The source button is told of only when there is a source, by the name the footer shows; the
// open picker hides every control but its slider.
TEST(PopoverAccessTest, ControlsFollowTheSourceAndThePicker) {
    // With no active input there is no source button, so four controls are listed. With an input a
    // fifth is added, named by the shortened name ("Studio"). An open picker leaves only its
    // slider.
    PopoverAccessState state{false, true, ProtectionLevel::strong, std::nullopt, "Voice Check"};
    const auto names = [](const std::vector<AccessibleControl>& controls) {
        std::vector<std::string> out;
        for (const auto& c : controls)
            out.push_back(c.name);
        return out;
    };
    EXPECT_EQ(names(accessibleControls(state)),
              (std::vector<std::string>{"Voice Check", "Settings", "Protection level", "Veilvox"}));
    state.activeInput = "Studio Microphone";
    const auto controls = accessibleControls(state);
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[4].name, "Studio");
    EXPECT_EQ(controls[2].value, "Strong");
    EXPECT_EQ(controls[3].value, "On");
    state.showingLevels = true;
    const auto open = accessibleControls(state);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].role, AccessibleControl::Role::slider);
    EXPECT_EQ(open[0].value, "Strong");
}

TEST(WaveBarsTest, RevealEntryAndReshaping) {
    control::WaveStream wave;
    // The first call is at time 0. Then 120 steps of 0.016 s cover 1.92 s, long enough for the
    // bars to cross the area.
    wave.advance(0, true, false, false, 286, 46.8, 0);
    for (int i = 0; i < 120; ++i) // two seconds: the stamped bars cross the chip
        wave.advance(0.016 * (i + 1), true, false, false, 286, 46.8, 1);
    const auto inf = std::numeric_limits<double>::infinity();
    // A limit of 0 shows no bars. With 28, every bar begins left of 28.
    EXPECT_TRUE(waveBars(wave, 1, 0).empty());
    for (const auto& bar : waveBars(wave, 1, 28)) {
        const auto& first = bar.path.elements().front().to;
        EXPECT_LT(first.x, 28);
    }
    const auto all = waveBars(wave, 1, inf);
    // Every bar but, at most, the newest one still left of the area's edge.
    EXPECT_GE(all.size() + 1, wave.bars().size());
    // Each bar is sorted by its look: stroked, violet (blue exceeding red by more than 0.1), or
    // plain (red equal to blue). All three must occur.
    bool violet = false, plain = false, string = false;
    for (const auto& bar : all) {
        if (bar.stroked) string = true;
        if (bar.blue > bar.red + 0.1) violet = true;
        if (bar.red == bar.blue) plain = true;
    }
    EXPECT_TRUE(string); // entering near the microphone
    EXPECT_TRUE(violet); // reshaped past the chip
    EXPECT_TRUE(plain);  // not yet at the chip
}

TEST(StreamRowFrameTest, TintLiftScaleAndEntrance) {
    TrackInputs in;
    // Ten seconds after showing, the entrance is over: no tint, lift 9 and scale 1.
    in.sinceShown = 10;
    auto f = trackFrame(in);
    EXPECT_EQ(f.tintTarget, 0);
    EXPECT_EQ(f.lift, 9); // never changed: open
    EXPECT_NEAR(f.scale, 1, 1e-9);
    in.phase = TrackInputs::Phase::starting;
    // While starting, the tint target moves but stays between 0.15 and 0.45 over 1.2 s.
    for (double t = 0; t < 1.2; t += 0.05) {
        in.sinceEpoch = t;
        const double target = trackFrame(in).tintTarget;
        EXPECT_GE(target, 0.15 - 1e-9);
        EXPECT_LE(target, 0.45 + 1e-9);
    }
    in.phase = TrackInputs::Phase::protecting;
    in.locked = true;
    // 0.3025 s after locking the tint is full and the lift is -1.5. At 0.2475 s the scale is 1.14.
    in.sinceLockChange = 0.55 * 0.55;
    f = trackFrame(in);
    EXPECT_EQ(f.tintTarget, 1);
    EXPECT_NEAR(f.lift, -1.5, 1e-9);
    in.sinceLockChange = 0.55 * 0.45;
    EXPECT_NEAR(trackFrame(in).scale, 1.14, 1e-9);

    TrackInputs opening;
    // At the moment of showing nothing is revealed, the chip is transparent and the scale is 0.6.
    // Reduced motion makes all of it final at once.
    opening.sinceShown = 0;
    f = trackFrame(opening);
    EXPECT_EQ(f.revealLimitShare, 0);
    EXPECT_EQ(f.chipOpacity, 0);
    EXPECT_NEAR(f.scale, 0.6, 1e-9);
    opening.reduceMotion = true; // everything complete in the first frame
    f = trackFrame(opening);
    EXPECT_EQ(f.revealLimitShare, 1);
    EXPECT_EQ(f.chipOpacity, 1);
    EXPECT_NEAR(f.scale, 1, 1e-9);
}

TEST(StreamRowFrameTest, RingsLoopWithoutJumps) {
    auto previous = ripples(0, 0.5);
    // In steps of 0.001 over 4 s, each ring grows by less than 0.01 a step and stays between 1 and
    // 1.75. It only falls back once it has faded below 0.01 opacity.
    for (double tau = 0.001; tau < 4; tau += 0.001) {
        const auto rings = ripples(tau, 0.5);
        for (std::size_t i = 0; i < 2; ++i) {
            const double step = rings[i].scale - previous[i].scale;
            // Growing smoothly, or a new ring born as the old one has faded out.
            if (step < 0)
                EXPECT_LT(previous[i].opacity, 0.01) << tau;
            else
                EXPECT_LT(step, 0.01) << tau;
            EXPECT_GE(rings[i].scale, 1);
            EXPECT_LE(rings[i].scale, 1.75);
        }
        previous = rings;
    }
    // Half a period apart.
    EXPECT_NEAR(ripples(0.9, 1)[0].scale, ripples(0, 1)[1].scale, 1e-9);
}

} // namespace
} // namespace vvx::ui
