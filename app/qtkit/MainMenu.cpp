#include "app/qtkit/MainMenu.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace vvx::app {

namespace {

// Sends an editing slot to the focused widget when it has one of that name. Qt's editors take
// a change from their slots even when read-only (only their keys check): a change goes only to
// an editable one.
void toFocus(const char* slot, bool changes = true) {
    QWidget* widget = QApplication::focusWidget();
    if (!widget || (changes && widget->property("readOnly").toBool())) return;
    QMetaObject::invokeMethod(widget, slot);
}

// Delete has no slot in Qt's editors: the selection goes as the Delete key would take it.
void deleteInFocus() {
    QWidget* widget = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly()) {
        line->del();
    } else if (auto* text = qobject_cast<QTextEdit*>(widget); text && !text->isReadOnly()) {
        text->textCursor().removeSelectedText();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly()) {
        plain->textCursor().removeSelectedText();
    }
}

void add(QMenu* menu, const QString& title, const QKeySequence& keys,
         std::function<void()> action) {
    QAction* item = menu->addAction(title);
    item->setShortcut(keys);
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
}

} // namespace

bool isTitledWindow(const QWidget* widget) {
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
           !(widget->windowFlags() & Qt::FramelessWindowHint) &&
           widget->objectName() != QStringLiteral("taskBarEntry");
}

MainMenu::MainMenu(std::function<void()> about, std::function<void()> settings,
                   std::function<void()> quit) {
    auto& application = *menus_.emplace_back(std::make_unique<QMenu>(QStringLiteral("Veilvox")));
    add(&application, QStringLiteral("About Veilvox"), {}, std::move(about));
    application.addSeparator();
    add(&application, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
        std::move(settings));
    application.addSeparator();
    add(&application, QStringLiteral("Quit Veilvox"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        std::move(quit));

    auto& edit = *menus_.emplace_back(std::make_unique<QMenu>(QStringLiteral("Edit")));
    add(&edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { toFocus("undo"); });
    add(&edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        [] { toFocus("redo"); });
    edit.addSeparator();
    add(&edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { toFocus("cut"); });
    add(&edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C),
        [] { toFocus("copy", false); });
    add(&edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
        [] { toFocus("paste"); });
    add(&edit, QStringLiteral("Delete"), {}, deleteInFocus);
    add(&edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
        [] { toFocus("selectAll", false); });

    auto& window = *menus_.emplace_back(std::make_unique<QMenu>(QStringLiteral("Window")));
    add(&window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [] {
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    add(&window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        if (QWidget* active = QApplication::activeWindow()) active->close();
    });
}

MainMenu::~MainMenu() = default;

std::unique_ptr<QMenuBar> MainMenu::makeBar() const {
    auto bar = std::make_unique<QMenuBar>();
    // Shared menus: each bar shows the same items, so the items exist once.
    for (const auto& menu : menus_)
        bar->addMenu(menu.get());
    return bar;
}

void MainMenu::attachTo(QWidget* window) {
    if (!isTitledWindow(window)) return;
    if (qobject_cast<QDialog*>(window) || !window->layout()) {
        // No room for a bar: the items' shortcuts still work there (a widget holds each action
        // once, however often it is added).
        for (const auto& menu : menus_)
            window->addActions(menu->actions());
        return;
    }
    if (window->layout()->menuBar()) return;
    QMenuBar* bar = makeBar().release();
    bar->setParent(window);
    window->layout()->setMenuBar(bar);
    // Windows get their bar as they show, after their children were shown.
    bar->show();
    const int height = bar->sizeHint().height();
    if (window->minimumHeight() == window->maximumHeight())
        window->setFixedHeight(window->height() + height);
    else
        window->resize(window->width(), window->height() + height);
}

} // namespace vvx::app
