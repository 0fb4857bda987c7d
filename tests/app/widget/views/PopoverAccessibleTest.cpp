// The popover through Qt's accessibility interfaces, as a screen reader walks it: each painted
// control its own element with the words a listener hears, and its actions changing the model
// as a click or an arrow key would.
#include "tests/app/widget/views/PopoverFixture.h"
#include "tests/app/widget/views/UntypedObject.h"

#include <QAccessible>
#include <QMenu>

#include <gtest/gtest.h>

namespace vvx::app {
namespace {

using control::ProtectionLevel;

class PopoverAccessibleTest : public PopoverFixture {
  protected:
    // The panel's own interface, a window whose direct children are the painted controls.
    QAccessibleInterface* root() { return QAccessible::queryAccessibleInterface(panel.get()); }
    QAccessibleInterface* named(const QString& name) {
        QAccessibleInterface* window = root();
        for (int i = 0; i < window->childCount(); ++i)
            if (window->child(i)->text(QAccessible::Name) == name) return window->child(i);
        return nullptr;
    }
    // Fails when the element does not offer the action, instead of silently doing nothing. As a
    // gtest assertion in a helper, a failure returns only from act, not from the test.
    static void act(QAccessibleInterface* element, const QString& action) {
        ASSERT_TRUE(element->actionInterface()->actionNames().contains(action))
            << action.toStdString();
        element->actionInterface()->doAction(action);
    }
};

TEST_F(PopoverAccessibleTest, EachControlIsItsOwnElementWithItsWords) {
    open();
    QAccessibleInterface* window = root();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Veilvox"));

    struct Expected {
        QAccessible::Role role;
        const char *name, *value, *description;
        ui::PopoverControl control;
    };
    // In child order: index 3 is the lock and index 4 is the source, named "Yeti", the shortened
    // input name.
    const Expected expected[] = {
        {QAccessible::Button, "Voice Check", "", "Voice Check: is that voice human or AI?",
         ui::PopoverControl::voiceCheck},
        {QAccessible::Button, "Settings", "", "Settings", ui::PopoverControl::settings},
        {QAccessible::Button, "Protection level", "Balanced", "Protection level: Balanced",
         ui::PopoverControl::levelIcon},
        {QAccessible::Button, "Veilvox", "Off", "Reshapes your voice so AI can't transcribe it",
         ui::PopoverControl::lock},
        {QAccessible::Button, "Yeti", "", "The source to protect", ui::PopoverControl::source},
    };
    ASSERT_EQ(window->childCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < window->childCount(); ++i) {
        const Expected& e = expected[i];
        QAccessibleInterface* child = window->child(i);
        SCOPED_TRACE(e.name);
        ASSERT_NE(child, nullptr);
        EXPECT_TRUE(child->isValid());
        EXPECT_EQ(child->role(), e.role);
        EXPECT_EQ(child->text(QAccessible::Name), QString::fromUtf8(e.name));
        EXPECT_EQ(child->text(QAccessible::Value), QString::fromUtf8(e.value));
        EXPECT_EQ(child->text(QAccessible::Description), QString::fromUtf8(e.description));
        EXPECT_EQ(child->parent(), window);
        EXPECT_EQ(window->indexOfChild(child), i);
        // The same pointer on every query, so a tool that holds an element keeps a live one.
        EXPECT_EQ(child, window->child(i)) << "the same element on every walk";
        // Where the control is painted, so a tool's pointer and highlight land on it.
        const QRect bounds = child->rect();
        // controlRect is in view coordinates, and the view starts 36 right of the window's left
        // edge. Hence the offset before mapping to screen coordinates.
        const QPoint centre = panel->mapToGlobal(
            (panel->view().controlRect(e.control).center() + QPointF(36, 0)).toPoint());
        EXPECT_TRUE(bounds.contains(centre));
        EXPECT_EQ(window->childAt(centre.x(), centre.y()), child);
    }
    // The lock is a toggle; the buttons are not.
    EXPECT_TRUE(window->child(3)->state().checkable);
    EXPECT_FALSE(window->child(3)->state().checked);
    EXPECT_FALSE(window->child(1)->state().checkable);
    // The lock exposes no value interface; its state is given through checkable and checked.
    EXPECT_EQ(window->child(3)->valueInterface(), nullptr);
}

// Qt asks every installed factory about objects from any library, focus changes included.
TEST_F(PopoverAccessibleTest, ObjectsOfOtherLibrariesAreLeftToQtEvenWithoutTypeInformation) {
    open();
    const UntypedObject untyped;
    // A null interface here means the popover's factory declined an object it has no type
    // information for.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(untyped.get()), nullptr);
}

TEST_F(PopoverAccessibleTest, TheLockActionTogglesProtectionAndTheElementFollows) {
    open();
    QAccessibleInterface* lock = named(QStringLiteral("Veilvox"));
    ASSERT_NE(lock, nullptr);
    act(lock, QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_TRUE(model->wantsProtection());
    EXPECT_EQ(lock->text(QAccessible::Value), QStringLiteral("On"));
    // The description follows the state: off it describes reshaping, on it describes stopping.
    EXPECT_EQ(lock->text(QAccessible::Description), QStringLiteral("Stops reshaping your voice"));
    EXPECT_TRUE(lock->state().checked);
    // The toggle action changes the lock back, just as the press action did.
    act(lock, QAccessibleActionInterface::toggleAction());
    settle();
    EXPECT_FALSE(model->wantsProtection());
    EXPECT_EQ(lock->text(QAccessible::Value), QStringLiteral("Off"));
    EXPECT_FALSE(lock->state().checked);
}

TEST_F(PopoverAccessibleTest, TheButtonsDoWhatTheirClicksDo) {
    open();
    int settingsOpened = 0, voiceChecks = 0;
    model->onOpenSettings = [&] { ++settingsOpened; };
    model->onToggleVoiceCheck = [&] { ++voiceChecks; };
    act(named(QStringLiteral("Settings")), QAccessibleActionInterface::pressAction());
    act(named(QStringLiteral("Voice Check")), QAccessibleActionInterface::pressAction());
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(voiceChecks, 1);

    act(named(QStringLiteral("Yeti")), QAccessibleActionInterface::pressAction());
    QMenu* menu = panel->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr) << "the source menu opens";
    EXPECT_FALSE(menu->actions().isEmpty());
    // The source press opens a menu as a child of the panel. Closing it keeps it from catching
    // later input.
    menu->close();

    // Taken before the picker opens, to check what becomes of an element a tool kept.
    QAccessibleInterface* lock = named(QStringLiteral("Veilvox"));
    act(named(QStringLiteral("Protection level")), QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(model->showingLevels());
    // Behind the open picker nothing else takes input: only the slider is told of, and an
    // element a tool kept from before acts no more.
    ASSERT_EQ(root()->childCount(), 1);
    EXPECT_EQ(root()->child(0)->role(), QAccessible::Slider);
    // The kept lock is no longer valid and offers no actions. A press sent anyway leaves
    // protection off.
    EXPECT_FALSE(lock->isValid());
    EXPECT_TRUE(lock->actionInterface()->actionNames().isEmpty());
    lock->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_FALSE(model->wantsProtection());
    // Closed again, the same lock element is back and answers.
    model->setShowingLevels(false);
    EXPECT_TRUE(lock->isValid());
    // After the picker closes, the very same pointer is valid again, at index 3.
    EXPECT_EQ(root()->child(3), lock);
}

TEST_F(PopoverAccessibleTest, TheSliderStepsTheLevelAsTheArrowKeysDo) {
    open();
    model->setShowingLevels(true);
    QAccessibleInterface* slider = root()->child(0);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("Protection level"));
    QAccessibleValueInterface* value = slider->valueInterface();
    ASSERT_NE(value, nullptr);
    // The slider's range is 0 to 2, the three levels' raw values.
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 2);

    const QString up = QAccessibleActionInterface::increaseAction();
    const QString down = QAccessibleActionInterface::decreaseAction();
    struct Step {
        QString action;
        ProtectionLevel after;
        const char* said;
    };
    // Nothing below Balanced or above Very Strong; one stop per step in between.
    const Step steps[] = {
        {down, ProtectionLevel::balanced, "Balanced"},
        {up, ProtectionLevel::strong, "Strong"},
        {up, ProtectionLevel::veryStrong, "Very Strong"},
        {up, ProtectionLevel::veryStrong, "Very Strong"},
        {down, ProtectionLevel::strong, "Strong"},
    };
    for (const Step& step : steps) {
        act(slider, step.action);
        EXPECT_EQ(model->level(), step.after) << step.said;
        EXPECT_EQ(slider->text(QAccessible::Value), QString::fromUtf8(step.said));
        EXPECT_EQ(value->currentValue().toInt(), static_cast<int>(control::rawValue(step.after)));
    }
    // A tool setting the value: a stop is taken, anything past the ends ignored.
    value->setCurrentValue(0);
    EXPECT_EQ(model->level(), ProtectionLevel::balanced);
    value->setCurrentValue(3);
    value->setCurrentValue(-1);
    EXPECT_EQ(model->level(), ProtectionLevel::balanced);
    EXPECT_TRUE(model->showingLevels()) << "stepping keeps the picker open";
}

} // namespace
} // namespace vvx::app
