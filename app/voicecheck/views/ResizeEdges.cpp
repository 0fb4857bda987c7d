/*
 * A transparent child over the whole window that takes pointer events only where resizeSides finds
 * a side. A press records the pointer's global position, the window frame and the grabbed sides;
 * each move rebuilds the frame from those with resizedFrame; a release clears them and calls
 * onEnd. Without a press, moves only update the cursor.
 */
#include "app/voicecheck/views/ResizeEdges.h"

#include "app/voicecheck/WindowGeometry.h"

#include <QMouseEvent>
#include <QRegion>

namespace vvx::voicecheck::views {

namespace {

Qt::CursorShape cursorFor(int grabbed) {
    switch (grabbed) {
    case sides::left:
    case sides::right:
        return Qt::SizeHorCursor;
    case sides::top | sides::left:
    case sides::bottom | sides::right:
        return Qt::SizeFDiagCursor;
    case sides::top | sides::right:
    case sides::bottom | sides::left:
        return Qt::SizeBDiagCursor;
    default:
        // The top or bottom edge alone.
        return Qt::SizeVerCursor;
    }
}

} // namespace

ResizeEdges::ResizeEdges(QWidget* window) : QWidget(window), window_(window) {
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ResizeEdges::resizeEvent(QResizeEvent*) {
    // The mask is exactly where a point grabs a side, row by row.
    QRegion mask;
    const int w = width(), h = height();
    for (int y = 0; y < h; ++y) {
        int runStart = -1;
        for (int x = 0; x <= w; ++x) {
            // Points are sampled at pixel centres, and the extra step at x = w closes any run
            // still open at the row's end.
            const bool on = x < w && resizeSides({x + 0.5, y + 0.5}, w, h) != 0;
            if (on && runStart < 0) runStart = x;
            if (!on && runStart >= 0) {
                mask += QRect(runStart, y, x - runStart, 1);
                runStart = -1;
            }
        }
    }
    // Points outside the mask reach the widgets below, so the window stays usable away from its
    // edges.
    setMask(mask);
}

void ResizeEdges::showCursorFor(int grabbed) {
    if (grabbed == 0)
        unsetCursor();
    else
        setCursor(cursorFor(grabbed));
}

void ResizeEdges::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QRect g = window_->geometry();
    const int grabbed =
        resizeSides({event->position().x(), event->position().y()}, width(), height());
    start_ = Start{event->globalPosition(),
                   {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                   grabbed};
    setCursor(cursorFor(grabbed));
}

void ResizeEdges::mouseMoveEvent(QMouseEvent* event) {
    if (!start_) {
        showCursorFor(
            resizeSides({event->position().x(), event->position().y()}, width(), height()));
        return;
    }
    // Global positions are used because this widget moves with the window during the drag, which
    // would shift local positions.
    const QPointF d = event->globalPosition() - start_->mouse;
    const ui::Rect r = resizedFrame(start_->frame, start_->sides, {d.x(), d.y()});
    window_->setGeometry(QRectF(r.x, r.y, r.width, r.height).toRect());
    setCursor(cursorFor(start_->sides));
}

void ResizeEdges::mouseReleaseEvent(QMouseEvent* event) {
    if (!start_) return;
    start_.reset();
    if (onEnd) onEnd();
    // The cursor is refreshed for where the pointer now rests.
    showCursorFor(resizeSides({event->position().x(), event->position().y()}, width(), height()));
}

} // namespace vvx::voicecheck::views
