// The main menu's table: three menus in order, each item's title and shortcut, and the items
// of our own running what they were given.
#include "app/shell/views/MainMenu.h"

#include "tests/support/OffscreenApplication.h"

#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace vvx::app {
namespace {

TEST(MainMenuTest, MenusItemsAndShortcuts) {
    ensureOffscreenApplication();
    std::vector<std::string> ran;
    const std::unique_ptr<QMenuBar> bar(buildMainMenu([&] { ran.push_back("about"); },
                                                      [&] { ran.push_back("settings"); },
                                                      [&] { ran.push_back("quit"); }));
    QStringList menus;
    QStringList items;
    for (QAction* menu : bar->actions()) {
        menus << menu->text();
        for (QAction* item : menu->menu()->actions())
            items << (item->isSeparator() ? QStringLiteral("-")
                                          : item->text() + QStringLiteral(" [") +
                                                item->shortcut().toString() + QStringLiteral("]"));
    }
    EXPECT_EQ(menus, (QStringList{"Veilvox", "Edit", "Window"}));
    EXPECT_EQ(
        items,
        (QStringList{"About Veilvox []", "-", "Settings… [Ctrl+,]", "-", "Hide Veilvox [Ctrl+H]",
                     "Show All []", "-", "Quit Veilvox [Ctrl+Q]", "Undo [Ctrl+Z]",
                     "Redo [Ctrl+Shift+Z]", "-", "Cut [Ctrl+X]", "Copy [Ctrl+C]", "Paste [Ctrl+V]",
                     "Delete []", "Select All [Ctrl+A]", "Minimize [Ctrl+M]", "Close [Ctrl+W]"}));
    const auto trigger = [&](int menu, int item) {
        bar->actions()[menu]->menu()->actions()[item]->trigger();
    };
    trigger(0, 0);
    trigger(0, 2);
    trigger(0, 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"about", "settings", "quit"}));
}

} // namespace
} // namespace vvx::app
