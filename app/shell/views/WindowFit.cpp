/*
 * Keeps a window inside the available area of a screen. It passes each screen's available
 * geometry, the window's corner, size and frame margins to shell::fitOnScreen and applies the
 * frame it returns; no result leaves the window alone.
 */
#include "app/shell/views/WindowFit.h"

#include "app/shell/WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace vvx::app {

namespace {

// Before the window manager has framed a window its frame is unknown: a title bar is allowed
// for, as most frames have one.
constexpr shell::FrameMargins kUnframed{0, 32, 0, 0};

shell::FrameMargins marginsOf(const QWidget* window) {
    // geometry() excludes the frame and frameGeometry() includes it, so each margin is their gap:
    // inner top 132 and outer top 100 give a top margin of 32.
    const QRect inner = window->geometry(), outer = window->frameGeometry();
    if (inner == outer) return kUnframed;
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

void fitOnScreen(QWidget* window) {
    std::vector<shell::WindowFrame> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    const QPoint corner = window->pos();
    const auto fitted = shell::fitOnScreen(
        {corner.x(), corner.y(), window->width(), window->height()}, marginsOf(window), screens);
    if (!fitted) return;
    const QSize size(fitted->width, fitted->height);
    if (size != window->size()) {
        // Equal minimum and maximum mean a fixed size, which resize alone could not change, so the
        // window is fixed at the new size.
        if (window->minimumSize() == window->maximumSize()) {
            window->setFixedSize(size);
        } else {
            // boundedTo takes the smaller width and height, so the minimum only shrinks, letting
            // resize reach the fitted size.
            window->setMinimumSize(window->minimumSize().boundedTo(size));
            window->resize(size);
        }
    }
    if (QPoint(fitted->x, fitted->y) != corner) window->move(fitted->x, fitted->y);
}

} // namespace vvx::app
