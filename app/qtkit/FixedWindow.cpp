#include "app/qtkit/FixedWindow.h"

#include <QLayout>

namespace vvx::app {

void setFixedFrame(QWidget* window, Minimizable minimizable) {
    // A dialog stays a dialog: window managers place it and stack it as one.
    const Qt::WindowType type = window->windowType() == Qt::Dialog ? Qt::Dialog : Qt::Window;
    Qt::WindowFlags flags =
        type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (minimizable == Minimizable::yes) flags |= Qt::WindowMinimizeButtonHint;
    window->setWindowFlags(flags);
}

void makeFixedWindow(QWidget* window, QSize size, Minimizable minimizable) {
    setFixedFrame(window, minimizable);
    window->setFixedSize(size);
}

void fixHeightToContent(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout) return;
    // Measured at the window's own width: adjustSize would measure wrapped text at the narrower
    // width the buttons alone need.
    layout->activate();
    const int height = window->hasHeightForWidth() ? window->heightForWidth(window->width())
                                                   : window->sizeHint().height();
    window->setFixedHeight(height);
}

} // namespace vvx::app
