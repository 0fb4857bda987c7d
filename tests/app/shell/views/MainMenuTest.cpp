// The main menu: three menus in order with each item's title and shortcut, one set of items
// shown by the bar of every titled window, the Edit items acting on the field in focus, and
// hiding and showing the application's own windows.
#include "app/qtkit/MainMenu.h"

#include "tests/support/OffscreenApplication.h"

#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

namespace vvx::app {
namespace {

// Flattens a bar into one string per entry: a top-level menu becomes its title in brackets, a
// separator a dash, and an item its text, a space and its shortcut in portable form. An item with
// no shortcut therefore ends in a bare space, as "About Veilvox " and "Delete " do in the expected
// list. Every top-level action of the bar must carry a menu, since menu() is used without a check.
QStringList itemsOf(const QMenuBar& bar) {
    QStringList items;
    for (QAction* menu : bar.actions()) {
        items << QStringLiteral("[") + menu->text() + QStringLiteral("]");
        for (QAction* item : menu->menu()->actions())
            items << (item->isSeparator()
                          ? QStringLiteral("-")
                          : item->text() + QStringLiteral(" ") + item->shortcut().toString());
    }
    return items;
}

// Returns the first item, searching the menus in bar order, whose text equals the title exactly,
// or null when none does. Text is compared as shown, so "Settings…" must be written with the
// single ellipsis character.
QAction* item(const QMenuBar& bar, const QString& title) {
    for (QAction* menu : bar.actions())
        for (QAction* entry : menu->menu()->actions())
            if (entry->text() == title) return entry;
    return nullptr;
}

// A titled window with a form in it, as the application's windows are made.
struct FormWindow {
    QWidget window;
    // Made without a parent; adding it to the layout in the constructor hands it to the window,
    // which then deletes it.
    QLineEdit* field = new QLineEdit;
    FormWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        window.setWindowTitle(QStringLiteral("Veilvox"));
        window.resize(300, 80);
    }
    // The bar that attachTo placed in the layout's menu-bar slot, or null while none is there; the
    // layout itself always exists, since the constructor makes it.
    QMenuBar* bar() const { return qobject_cast<QMenuBar*>(window.layout()->menuBar()); }
};

TEST(MainMenuTest, MenusItemsAndShortcuts) {
    ensureOffscreenApplication();
    std::vector<std::string> ran;
    // The three callbacks are about, settings and quit, in that order. Triggering the items in
    // that same order and comparing the log checks that each item is wired to its own callback.
    MainMenu menu([&] { ran.push_back("about"); }, [&] { ran.push_back("settings"); },
                  [&] { ran.push_back("quit"); });
    const auto bar = menu.makeBar();
    EXPECT_EQ(itemsOf(*bar), (QStringList{
                                 "[Veilvox]",
                                 "About Veilvox ",
                                 "-",
                                 "Settings… Ctrl+,",
                                 "-",
                                 "Quit Veilvox Ctrl+Q",
                                 "[Edit]",
                                 "Undo Ctrl+Z",
                                 "Redo Ctrl+Shift+Z",
                                 "-",
                                 "Cut Ctrl+X",
                                 "Copy Ctrl+C",
                                 "Paste Ctrl+V",
                                 "Delete ",
                                 "Select All Ctrl+A",
                                 "[Window]",
                                 "Minimize Ctrl+M",
                                 "Close Ctrl+W",
                             }));
    item(*bar, QStringLiteral("About Veilvox"))->trigger();
    item(*bar, QStringLiteral("Settings…"))->trigger();
    item(*bar, QStringLiteral("Quit Veilvox"))->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"about", "settings", "quit"}));
    // Every bar shows the same items: one definition, built once.
    const auto other = menu.makeBar();
    // Two bars return the same QAction object for Copy, so the bars share one set of actions, and
    // any state set on an action shows on every bar.
    EXPECT_EQ(item(*other, QStringLiteral("Copy")), item(*bar, QStringLiteral("Copy")));
}

TEST(MainMenuTest, TitledWindowsGetOneBarAndKeepTheirRoom) {
    ensureOffscreenApplication();
    MainMenu menu([] {}, [] {}, [] {});
    FormWindow resizable;
    QWidget fixed;
    new QVBoxLayout(&fixed);
    fixed.setFixedSize(200, 100);
    menu.attachTo(&resizable.window);
    // Attaching twice to the same window must still leave exactly one bar, as the count below
    // checks.
    menu.attachTo(&resizable.window);
    menu.attachTo(&fixed);
    const QList<QMenuBar*> bars = resizable.window.findChildren<QMenuBar*>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(itemsOf(*bars.front()), itemsOf(*menu.makeBar()));
    const int barHeight = bars.front()->sizeHint().height();
    EXPECT_GT(barHeight, 10);
    // The window grows by the bar's height instead of squeezing its form: 80 pixels high before,
    // 80 plus the bar after.
    EXPECT_EQ(resizable.window.height(), 80 + barHeight);
    EXPECT_EQ(fixed.size(), QSize(200, 100 + barHeight));
    // A fixed-size window is made taller by the bar and still stays fixed, with its minimum and
    // maximum heights equal.
    EXPECT_EQ(fixed.minimumHeight(), fixed.maximumHeight());
    // A window already on screen (the desktop attaches as windows show) shows its bar too.
    FormWindow shown;
    // Children added to a widget that is already visible stay hidden until shown, so this checks
    // that attachTo shows the bar itself.
    shown.window.show();
    menu.attachTo(&shown.window);
    ASSERT_NE(shown.bar(), nullptr);
    EXPECT_TRUE(shown.bar()->isVisible());

    // Alerts, windows without a layout and frameless panels carry none.
    QDialog alert;
    new QVBoxLayout(&alert);
    QWidget bare;
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    new QVBoxLayout(&panel);
    for (QWidget* window : {static_cast<QWidget*>(&alert), &bare, &panel}) {
        // Each window is attached twice, so a second attach cannot add what the first one
        // declined.
        menu.attachTo(window);
        menu.attachTo(window);
        EXPECT_TRUE(window->findChildren<QMenuBar*>().isEmpty())
            << window->metaObject()->className();
    }
    // The titled ones keep the items' shortcuts, each once; the panel takes none.
    const auto quits = [](const QWidget& window) {
        // Counts the window's own actions named Quit Veilvox: the alert and the bare window carry
        // the shortcuts without a bar, each only once despite two attaches.
        const QList<QAction*> actions = window.actions();
        return std::count_if(actions.begin(), actions.end(), [](QAction* a) {
            return a->text() == QStringLiteral("Quit Veilvox");
        });
    };
    EXPECT_EQ(quits(alert), 1);
    EXPECT_EQ(quits(bare), 1);
    EXPECT_EQ(quits(panel), 0);
}

TEST(MainMenuTest, EditItemsActOnTheFocusedField) {
    ensureOffscreenApplication();
    MainMenu menu([] {}, [] {}, [] {});
    FormWindow form;
    menu.attachTo(&form.window);
    form.window.show();
    // Focus goes to the active window, and both activation and focus arrive through the event
    // loop, hence the wait before the first step.
    QApplication::setActiveWindow(&form.window);
    form.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form.field; }));
    // Emptied so that the clipboard column of the first step proves Select All wrote nothing to
    // it.
    QApplication::clipboard()->clear();
    form.field->setText(QStringLiteral("my voice"));
    form.field->setCursorPosition(0);

    struct Step {
        const char* item;
        const char* text;      // the field's text after it
        const char* selected;  // its selection after it
        const char* clipboard; // the clipboard after it
    };
    // Traced: Select All selects the whole text, Copy puts it on the clipboard and Delete removes
    // the selection. Paste then puts the clipboard text back with nothing selected, Undo takes the
    // paste away and Redo restores it.
    const Step steps[] = {
        {"Select All", "my voice", "my voice", ""},
        {"Copy", "my voice", "my voice", "my voice"},
        {"Delete", "", "", "my voice"},
        {"Paste", "my voice", "", "my voice"},
        {"Undo", "", "", "my voice"},
        {"Redo", "my voice", "", "my voice"},
        {"Select All", "my voice", "my voice", "my voice"},
        {"Cut", "", "", "my voice"},
    };
    for (const Step& step : steps) {
        // Cleared before Cut, so its expected "my voice" can only come from Cut and not from the
        // Copy earlier in the table.
        if (step.item == std::string("Cut")) QApplication::clipboard()->clear();
        QAction* action = item(*form.bar(), QString::fromUtf8(step.item));
        ASSERT_NE(action, nullptr) << step.item;
        action->trigger();
        EXPECT_EQ(form.field->text(), QString::fromUtf8(step.text)) << step.item;
        EXPECT_EQ(form.field->selectedText(), QString::fromUtf8(step.selected)) << step.item;
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(step.clipboard))
            << step.item;
    }
    // A read-only field keeps its text, and can still be copied from.
    form.field->setText(QStringLiteral("read only"));
    form.field->setReadOnly(true);
    // Each change is tried on a full selection, so it has something to remove or replace; the text
    // must stay whole after every one.
    for (const char* change : {"Delete", "Cut", "Paste", "Undo"}) {
        item(*form.bar(), QStringLiteral("Select All"))->trigger();
        item(*form.bar(), QString::fromUtf8(change))->trigger();
        EXPECT_EQ(form.field->text(), QStringLiteral("read only")) << change;
    }
    item(*form.bar(), QStringLiteral("Copy"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("read only"));
}

TEST(MainMenuTest, ShortcutsWorkThroughTheWindowsBar) {
    ensureOffscreenApplication();
    int settings = 0;
    MainMenu menu([] {}, [&] { ++settings; }, [] {});
    FormWindow form;
    menu.attachTo(&form.window);
    form.window.show();
    QApplication::setActiveWindow(&form.window);
    form.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form.window; }));
    // The key press goes to the field. The Settings item's Ctrl+, is matched only once the window
    // is active, which the wait above ensures, and it must reach the callback exactly once.
    QTest::keyClick(form.field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings, 1);
}

} // namespace
} // namespace vvx::app
