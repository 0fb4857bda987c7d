#include "app/qtkit/WindowFit.h"

#include "app/motion/WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace vvx::app {

namespace {

// Before the window manager has framed a window its frame is unknown: a title bar and thin
// borders are allowed for, as most frames have them.
constexpr ui::FrameMargins kUnframed{4, 32, 4, 4};

} // namespace

void fitOnScreen(QWidget* window) {
    std::vector<ui::WindowFrame> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    const QRect inner = window->geometry(), outer = window->frameGeometry();
    // Framed, a window's place is its frame's corner; not yet framed, it is the content's, and
    // the frame is still to come around it.
    const bool framed = inner != outer;
    const ui::FrameMargins margins =
        framed ? ui::FrameMargins{inner.left() - outer.left(), inner.top() - outer.top(),
                                  outer.right() - inner.right(), outer.bottom() - inner.bottom()}
               : kUnframed;
    const QPoint corner =
        framed ? outer.topLeft() : inner.topLeft() - QPoint(margins.left, margins.top);
    const auto fitted = ui::fitOnScreen({corner.x(), corner.y(), window->width(), window->height()},
                                        margins, screens);
    if (!fitted) return;
    const QSize size(fitted->width, fitted->height);
    if (size != window->size()) {
        if (window->minimumSize() == window->maximumSize()) {
            window->setFixedSize(size);
        } else {
            window->setMinimumSize(window->minimumSize().boundedTo(size));
            window->resize(size);
        }
    }
    const QPoint place(fitted->x, fitted->y);
    if (place != corner) window->move(framed ? place : place + QPoint(margins.left, margins.top));
}

} // namespace vvx::app
