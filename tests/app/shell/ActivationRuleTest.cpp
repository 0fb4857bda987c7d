// The task-bar entry's rule: the decision table, and what start, a closing window and the
// switch do with it.
#include "app/shell/ActivationRule.h"

#include "platform/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <vector>

namespace vvx::shell {
namespace {

using enum ActivationPolicy;

// The table shows that a titled window yields nullopt (leave the policy as it is) whatever the
// other flags. Without one, any of showInDock, gauge or noTray gives regular, and only all false
// gives accessory.
TEST(ActivationRuleTest, DecisionTable) {
    struct Case {
        bool titled, showInDock, gauge, noTray;
        std::optional<ActivationPolicy> policy;
    } cases[] = {
        {true, false, false, false, std::nullopt}, {true, true, true, true, std::nullopt},
        {false, false, false, false, accessory},   {false, true, false, false, regular},
        {false, false, true, false, regular},      {false, true, true, false, regular},
        {false, false, false, true, regular},
    };
    // Streaming the four flags names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(ActivationRule::decide(c.titled, c.showInDock, c.gauge, c.noTray), c.policy)
            << c.titled << c.showInDock << c.gauge << c.noTray;
}

class ActivationRuleFixture : public ::testing::Test {
  protected:
    platform::MemorySettingsStore settings;
    // The windows on screen, by identity; all titled.
    std::vector<const void*> windows;
    bool gauge = false, noTray = false;
    std::vector<ActivationPolicy> applied;
    ActivationRule rule{settings,
                        {[this](const void* leftOut) {
                             // Answers whether any window other than the one passed in is still on
                             // screen. The closing window is passed, so it does not count.
                             for (const void* w : windows)
                                 if (w != leftOut) return true;
                             return false;
                         },
                         [this] { return gauge; }, [this] { return noTray; },
                         [this](ActivationPolicy p) { applied.push_back(p); }}};
};

// Expected sequence: nothing set gives accessory; the gauge alone gives regular; the stored switch
// alone also gives regular.
TEST_F(ActivationRuleFixture, StartFollowsTheSwitchAndTheGauge) {
    rule.applyAtStart();
    gauge = true;
    rule.applyAtStart();
    gauge = false;
    settings.set("showInDock", true);
    rule.applyAtStart();
    EXPECT_EQ(applied, (std::vector{accessory, regular, regular}));
}

TEST_F(ActivationRuleFixture, OnlyTheLastTitledWindowClosingChangesThePolicy) {
    int settingsWindow = 0, notice = 0;
    windows = {&settingsWindow, &notice};
    // The notice closing while the settings window stays open leaves something titled on screen,
    // so nothing is applied.
    rule.update(&notice);
    EXPECT_TRUE(applied.empty());
    windows = {&notice};
    rule.update(&notice);
    EXPECT_EQ(applied, (std::vector{accessory}));
}

TEST_F(ActivationRuleFixture, TheSwitchTurnsOnAtOnceAndOffWhenNoWindowNeedsIt) {
    int settingsWindow = 0;
    windows = {&settingsWindow};
    // Turning the switch on both stores it and applies regular at once.
    rule.setShowInDock(true);
    EXPECT_EQ(settings.boolValue("showInDock"), true);
    // Turning it off only stores it while the window is up. The change waits for update with that
    // window leaving.
    rule.setShowInDock(false);
    EXPECT_EQ(settings.boolValue("showInDock"), false);
    EXPECT_EQ(applied, (std::vector{regular})); // the open window keeps the entry
    rule.update(&settingsWindow);
    EXPECT_EQ(applied, (std::vector{regular, accessory}));
}

} // namespace
} // namespace vvx::shell
