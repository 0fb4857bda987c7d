// The popover from the keyboard alone: Tab and Shift+Tab walk a visible focus ring through the
// header's buttons, the lock and the source button, round at either end; Enter or Space does
// what a click on the ringed control does, and the level picker it opens takes the ring.
#include "tests/app/widget/views/PopoverFixture.h"

#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

namespace vvx::app {
namespace {

using C = ui::PopoverControl;

class PopoverKeyboardTest : public PopoverFixture {
  protected:
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(panel.get(), &event);
        settle();
        run(2);
    }
    // How many pixels in the ring's band around a control have the ring's blue.
    int ringPixels(const QImage& image, C control) {
        const QRect around = panel->view()
                                 .controlRect(control)
                                 .translated(ui::kSideMargin, 0)
                                 .adjusted(-5, -5, 5, 5)
                                 .toAlignedRect();
        int count = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.blue() > 200 && c.blue() - c.red() > 80;
            }
        return count;
    }
};

TEST_F(PopoverKeyboardTest, TabWalksTheControlsInOrderWithAVisibleRing) {
    open();
    EXPECT_EQ(panel->focusedControl(), std::nullopt) << "no ring until the first Tab";
    const QImage before = panel->snapshot();
    const std::vector<C> order{C::voiceCheck, C::settings, C::levelIcon,
                               C::lock,       C::source,   C::voiceCheck};
    for (std::size_t i = 0; i < order.size(); ++i) {
        press(Qt::Key_Tab);
        ASSERT_EQ(panel->focusedControl(), order[i]) << "Tab " << i + 1;
        const QImage image = panel->snapshot();
        if (i < 5)
            image.save(QStringLiteral("%1/popover-focus-%2.png").arg(VVX_PICTURES).arg(i + 1));
        EXPECT_GT(ringPixels(image, order[i]), 20) << "a ring around control " << i + 1;
        EXPECT_EQ(ringPixels(before, order[i]), 0) << "no ring there before";
    }
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(panel->focusedControl(), C::source) << "Shift+Tab goes back round";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(panel->focusedControl(), C::lock);
}

TEST_F(PopoverKeyboardTest, EnterAndSpaceDoWhatAClickDoes) {
    open();
    int settingsOpened = 0;
    model->onOpenSettings = [&] { ++settingsOpened; };
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(panel->focusedControl(), C::settings);
    press(Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1);

    // The level opener: the picker opens and takes the ring; the arrows step the level and
    // Enter closes it with the ring back on the opener.
    press(Qt::Key_Tab);
    press(Qt::Key_Space);
    EXPECT_TRUE(model->showingLevels());
    EXPECT_EQ(panel->focusedControl(), C::levelSlider);
    const auto level = model->level();
    press(Qt::Key_Right);
    EXPECT_NE(model->level(), level);
    press(Qt::Key_Return);
    EXPECT_FALSE(model->showingLevels());
    EXPECT_EQ(panel->focusedControl(), C::levelIcon);

    // The source button opens its menu.
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    ASSERT_EQ(panel->focusedControl(), C::source);
    press(Qt::Key_Enter);
    QMenu* menu = panel->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr) << "the source menu opens";
    menu->close();

    // The lock, ringed, toggles with Space as it does unringed.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(panel->focusedControl(), C::lock);
    const bool wanted = model->wantsProtection();
    press(Qt::Key_Space);
    EXPECT_NE(model->wantsProtection(), wanted);
}

TEST_F(PopoverKeyboardTest, AShowStartsWithoutARing) {
    open();
    press(Qt::Key_Tab);
    ASSERT_TRUE(panel->focusedControl());
    panel->hidePopover();
    run(60);
    open();
    EXPECT_EQ(panel->focusedControl(), std::nullopt);
    // Unringed, Space is still the lock's.
    const bool wanted = model->wantsProtection();
    press(Qt::Key_Space);
    EXPECT_NE(model->wantsProtection(), wanted);
}

} // namespace
} // namespace vvx::app
