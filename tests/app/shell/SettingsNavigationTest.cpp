// The panes by name, the shared selection, and where the settings window opens.
#include "app/shell/AppVersion.h"
#include "app/shell/LaunchSwitches.h"
#include "app/shell/SettingsPane.h"
#include "app/shell/WindowFrame.h"
#include "platform/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vvx::shell {
namespace {

// Only the exact lowercase pane name selects a pane; other case, a trailing space, an unknown name
// or an empty value give nullopt.
TEST(SettingsNavigationTest, LaunchSwitchNamesAPaneExactly) {
    struct Case {
        const char* argument;
        std::optional<SettingsPane> pane;
    } cases[] = {
        {"--settings=about", SettingsPane::about},
        {"--settings=general", SettingsPane::general},
        {"--settings=audio", SettingsPane::audio},
        {"--settings=stick", SettingsPane::stick},
        {"--settings=updates", SettingsPane::updates},
        {"--settings=feedback", SettingsPane::feedback},
        {"--settings=uninstall", SettingsPane::uninstall},
        {"--settings=Audio", std::nullopt},
        {"--settings=AUDIO", std::nullopt},
        {"--settings=audio ", std::nullopt},
        {"--settings=voiceCheck", std::nullopt},
        {"--settings=", std::nullopt},
        {"--settings", std::nullopt},
        {"--settingsXaudio",
         SettingsPane::audio}, // the switch drops 11 characters, whatever they are
    };
    // Every argument here yields a settings value, even bare "--settings", so it is paneNamed that
    // decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto switches = LaunchSwitches::parse({"veilvox", c.argument});
        ASSERT_TRUE(switches.settings.has_value());
        EXPECT_EQ(paneNamed(*switches.settings), c.pane);
    }
}

TEST(SettingsNavigationTest, PanesKeepTheirOrderNamesAndTitles) {
    // Index-aligned with kAllPanes, and paneNamed maps each raw name back to its pane.
    const char* raw[] = {"about", "general", "audio", "stick", "updates", "feedback", "uninstall"};
    const char* titles[] = {"Veilvox", "General",  "Audio",    "Stick",
                            "Updates", "Feedback", "Uninstall"};
    for (std::size_t i = 0; i < kAllPanes.size(); ++i) {
        EXPECT_EQ(rawValue(kAllPanes[i]), raw[i]);
        EXPECT_EQ(title(kAllPanes[i]), titles[i]);
        EXPECT_EQ(paneNamed(raw[i]), kAllPanes[i]);
    }
    EXPECT_TRUE(subtitle(SettingsPane::about).empty());
    EXPECT_TRUE(symbol(SettingsPane::stick).empty()) << "the stick tile draws the stick";
    // The uninstall pane's tint has full red.
    EXPECT_EQ(tint(SettingsPane::uninstall).red, 1.0);
}

TEST(SettingsNavigationTest, SelectionNotifiesViewsOnlyOnChangeButTitleAlways) {
    SettingsNav nav;
    // A new navigation starts on the general pane.
    EXPECT_EQ(nav.pane(), SettingsPane::general);
    int selects = 0;
    std::vector<SettingsPane> changes;
    nav.onSelect = [&] { ++selects; };
    nav.onChange = [&](SettingsPane pane) { changes.push_back(pane); };
    // Three setPane calls, one real change: onSelect fires once, while onChange gets all three.
    nav.setPane(SettingsPane::general);
    EXPECT_EQ(selects, 0);
    nav.setPane(SettingsPane::feedback);
    nav.setPane(SettingsPane::feedback);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(changes, (std::vector<SettingsPane>{SettingsPane::general, SettingsPane::feedback,
                                                  SettingsPane::feedback}));
}

TEST(SettingsNavigationTest, FrameIsRememberedAndPutBackOnlyOnAScreen) {
    platform::MemorySettingsStore settings;
    const std::vector<WindowFrame> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // With nothing stored, the window is centred on the first screen: (1920 − 720) / 2 = 600 and
    // (1080 − 520) / 2 = 280.
    EXPECT_EQ(placeWindow(storedFrame(settings, "w"), 720, 520, screens),
              (WindowFrame{600, 280, 720, 520}))
        << "centred on the first screen the first time";
    // A frame stored on the second screen is put back as it was.
    storeFrame(settings, "w", {2000, 100, 720, 520});
    EXPECT_EQ(placeWindow(storedFrame(settings, "w"), 720, 520, screens),
              (WindowFrame{2000, 100, 720, 520}));
    // Without the second screen, x = 2000 lies on no screen, so the window is centred on the first
    // screen again.
    EXPECT_EQ(placeWindow(storedFrame(settings, "w"), 720, 520, {screens[0]}),
              (WindowFrame{600, 280, 720, 520}))
        << "the second screen went";
    EXPECT_EQ(placeWindow(storedFrame(settings, "w"), 720, 520, {}), std::nullopt);
    // The stored text must be exactly four numbers with a positive width and height.
    for (const char* bad : {"", "1 2 3", "1 2 3 4 5", "a b c d", "0 0 0 520", "0 0 720 -1"}) {
        settings.set("w", std::string(bad));
        EXPECT_EQ(storedFrame(settings, "w"), std::nullopt) << bad;
    }
    // A stored value of another type reads as no frame at all.
    settings.set("w", std::int64_t{5});
    EXPECT_EQ(storedFrame(settings, "w"), std::nullopt);
}

// Every window opens wholly inside one screen's free area: a frame saved at another scale or on
// a screen that went is moved, and shrunk where the screen is smaller than the window. Screens
// are in the desktop's own units: at scale 2 a 1920 × 1080 screen is 960 × 540 of them.
TEST(SettingsNavigationTest, FramesAreClampedIntoAScreenAtAnyScale) {
    // Only the top margin is set: the 28-unit title bar sits above the frame's height.
    const FrameMargins title{0, 28, 0, 0};
    const WindowFrame full{0, 0, 1920, 1040};         // scale 1, a 40 px bottom panel
    const WindowFrame half{0, 0, 960, 520};           // the same screen at scale 2
    const WindowFrame second{1920, -200, 1280, 1024}; // beside it, higher up
    struct Case {
        const char* name;
        WindowFrame frame;
        std::vector<WindowFrame> screens;
        // Traced for the scale 2 case: height 520 + 28 exceeds 520, so it shrinks to 520 − 28 =
        // 492, and x is limited to 960 − 720 = 240. A frame lying across both screens overlaps the
        // first by 120 and the second by 600, and lands at x = 1920.
        WindowFrame fitted;
    } cases[] = {
        {"inside stays", {600, 260, 720, 520}, {full}, {600, 260, 720, 520}},
        {"saved at scale 1, read at 2", {1100, 500, 720, 520}, {half}, {240, 0, 720, 492}},
        {"set-up window at scale 2", {100, 0, 760, 582}, {half}, {100, 0, 760, 492}},
        {"off every screen above left", {-3000, -3000, 720, 520}, {full, second}, {0, 0, 720, 520}},
        {"off every screen below right", {9000, 9000, 720, 520}, {half}, {240, 0, 720, 492}},
        {"across two, mostly the second",
         {1800, 100, 720, 520},
         {full, second},
         {1920, 100, 720, 520}},
        {"wider than the screen", {0, 0, 1200, 300}, {half}, {0, 0, 960, 300}},
        {"off every screen at scale 2 with a second",
         {-500, 2000, 720, 520},
         {half, second},
         {0, 0, 720, 492}},
    };
    for (const auto& c : cases) {
        const auto fitted = fitOnScreen(c.frame, title, c.screens);
        ASSERT_TRUE(fitted) << c.name;
        EXPECT_EQ(*fitted, c.fitted) << c.name;
        // The outer frame, title bar and all, on one of the screens.
        const bool inside = std::any_of(c.screens.begin(), c.screens.end(), [&](auto& screen) {
            // Height counts the content only, so the title margin is added before comparing with
            // the screen's bottom.
            return fitted->x >= screen.x && fitted->y >= screen.y &&
                   fitted->x + fitted->width <= screen.x + screen.width &&
                   fitted->y + fitted->height + title.top <= screen.y + screen.height;
        });
        EXPECT_TRUE(inside) << c.name;
    }
    // With no screens there is nowhere to fit, and the result is nullopt.
    EXPECT_EQ(fitOnScreen({0, 0, 10, 10}, title, {}), std::nullopt);

    // The settings window's saved frame from a scale-1 session, opened at scale 2: put back at
    // its place, which lies on no screen now, it opens centred, and fits.
    platform::MemorySettingsStore settings;
    storeFrame(settings, "w", {1100, 500, 720, 520});
    // The stored place is on no screen, so placeWindow centres it: x = (960 − 720) / 2 = 120, y =
    // 0. Fitting then shrinks the height to 492. That gives x 120, not the 240 that fitting the
    // stored frame alone gives.
    const auto placed = placeWindow(storedFrame(settings, "w"), 720, 520, {half});
    ASSERT_TRUE(placed);
    EXPECT_EQ(fitOnScreen(*placed, title, {half}), (WindowFrame{120, 0, 720, 492}));
}

TEST(SettingsNavigationTest, VersionStringsComeFromTheBuild) {
    // The expected values are supplied by the test build as macros.
    EXPECT_EQ(appVersion(), VVX_TEST_VERSION);
    EXPECT_EQ(appBuild(), VVX_TEST_BUILD);
    EXPECT_EQ(versionCaption(),
              std::string("Version ") + VVX_TEST_VERSION + " (" + VVX_TEST_BUILD + ")");
    // An empty value is shown as a dash.
    EXPECT_EQ(orMissing(""), "–");
    EXPECT_EQ(orMissing("7"), "7");
    EXPECT_FALSE(appCopyright().empty());
}

} // namespace
} // namespace vvx::shell
