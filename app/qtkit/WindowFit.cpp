#include "app/qtkit/WindowFit.h"

#include "app/motion/WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace vvx::app {

namespace {

// Before the window manager has framed a window its frame is unknown: a title bar and thin
// borders are allowed for, as most frames have them.
constexpr ui::FrameMargins kUnframed{4, 32, 4, 4};

// What a fit leaves on the window: the size it was meant to have, and the size the fit gave it.
constexpr char kIntendedSize[] = "vvxIntendedSize";
constexpr char kFittedSize[] = "vvxFittedSize";

// The size the window was meant to have: the one recorded at an earlier fit while the window
// still has the size that fit gave it; otherwise its own (it was never fitted, or was sized
// again since, by itself or by the user).
QSize intendedSize(const QWidget* window) {
    const QVariant intended = window->property(kIntendedSize);
    const QVariant fitted = window->property(kFittedSize);
    if (intended.isValid() && fitted.isValid() && fitted.toSize() == window->size())
        return intended.toSize();
    return window->size();
}

} // namespace

std::vector<ui::WindowFrame> screenAreas() {
    std::vector<ui::WindowFrame> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return screens;
}

void fitOnScreen(QWidget* window) {
    const std::vector<ui::WindowFrame> screens = screenAreas();
    const QSize intended = intendedSize(window);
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
    const auto fitted = ui::fitOnScreen(
        {corner.x(), corner.y(), intended.width(), intended.height()}, margins, screens);
    if (!fitted) return;
    const QSize size(fitted->width, fitted->height);
    window->setProperty(kIntendedSize, intended);
    window->setProperty(kFittedSize, size);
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
