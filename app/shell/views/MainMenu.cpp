/*
 * Builds a menu bar of three menus whose items are plain QActions with shortcuts, each wired by
 * add() to a callable. Application items run the callbacks passed in. Edit items call an editing
 * slot on the focused widget by name. Window items act on the active window. The returned bar has
 * no parent, so the caller owns it.
 */
#include "app/shell/views/MainMenu.h"

#include <QApplication>
#include <QMetaObject>
#include <QWidget>

namespace vvx::app {

namespace {

// Sends an editing slot to the focused widget when it has one of that name.
void toFocus(const char* slot) {
    // invokeMethod looks the slot up by name at run time. If the focused widget has no such slot,
    // the item does nothing.
    if (QWidget* widget = QApplication::focusWidget()) QMetaObject::invokeMethod(widget, slot);
}

QAction* add(QMenu* menu, const QString& title, const QKeySequence& keys,
             std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setShortcut(keys);
    // The item is the connection's context, so the captured callable is disconnected together with
    // the item.
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

} // namespace

QMenuBar* buildMainMenu(std::function<void()> about, std::function<void()> settings,
                        std::function<void()> quit) {
    auto* bar = new QMenuBar;
    QMenu* application = bar->addMenu(QStringLiteral("Veilvox"));
    add(application, QStringLiteral("About Veilvox"), {}, std::move(about));
    application->addSeparator();
    add(application, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        std::move(settings));
    application->addSeparator();
    // Linux has no hiding of a whole application: our own windows go and come back.
    add(application, QStringLiteral("Hide Veilvox"), QKeySequence(Qt::CTRL | Qt::Key_H), [] {
        // Only windows that are shown and not yet minimized get minimized. Show All then restores
        // every minimized top-level window, including ones minimized before Hide.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && !window->isMinimized()) window->showMinimized();
    });
    add(application, QStringLiteral("Show All"), {}, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isMinimized()) window->showNormal();
    });
    application->addSeparator();
    add(application, QStringLiteral("Quit Veilvox"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        std::move(quit));

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    add(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { toFocus("undo"); });
    add(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        [] { toFocus("redo"); });
    edit->addSeparator();
    add(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { toFocus("cut"); });
    add(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [] { toFocus("copy"); });
    add(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
        [] { toFocus("paste"); });
    // Delete has no shortcut, and its slot is named del.
    add(edit, QStringLiteral("Delete"), {}, [] { toFocus("del"); });
    add(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
        [] { toFocus("selectAll"); });

    QMenu* window = bar->addMenu(QStringLiteral("Window"));
    add(window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [] {
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    add(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        if (QWidget* active = QApplication::activeWindow()) active->close();
    });
    return bar;
}

} // namespace vvx::app
