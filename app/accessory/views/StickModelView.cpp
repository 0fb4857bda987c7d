/*
 * Draws the stick as a 3-D model with its live screen on it. A 15 Hz timer, running only while the
 * widget is shown, asks StickScreen for a frame and keeps its own copy in image_. A second 16 ms
 * timer repaints during the entrance and stops itself once kEntranceSeconds have passed.
 * paintEvent poses the stick for the time since the entrance began, projects it into faces and
 * fills each one, mapping image_ onto the screen face. The injected clock times the entrance, the
 * motion timer and the screen renderer alike.
 */
#include "app/accessory/views/StickModelView.h"

#include "app/accessory/model/StickModel.h"

#include <QPainter>
#include <QPainterPath>

#include <chrono>

namespace vvx::accessory {

StickModelView::Clock StickModelView::steadyMilliseconds() {
    // The steady clock's epoch has no fixed meaning; only differences between two readings are
    // used.
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

StickModelView::StickModelView(Clock nowMs, QWidget* parent)
    : QWidget(parent), now_(std::move(nowMs)) {
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // 1000 / 15 is 66 ms in integer division, about 15 frames a second.
    refresh_.setInterval(1000 / 15);
    connect(&refresh_, &QTimer::timeout, this, [this] { refreshScreen(); });
    // The entrance moves at the display's pace and stops once it has settled.
    motion_.setInterval(16);
    connect(&motion_, &QTimer::timeout, this, [this] {
        // Elapsed seconds since the entrance began, e.g. 1500 ms gives 1.5; past kEntranceSeconds
        // the timer stops, yet this tick still repaints the settled pose.
        if (static_cast<double>(now_() - entranceStart_) / 1000.0 > kEntranceSeconds)
            motion_.stop();
        update();
    });
    // One frame is rendered at construction so image_ is filled before the first paint.
    refreshScreen();
}

void StickModelView::showEvent(QShowEvent*) {
    refresh_.start();
}

void StickModelView::hideEvent(QHideEvent*) {
    refresh_.stop();
    motion_.stop();
}

void StickModelView::setEntrance(int count) {
    if (count == entrance_) return;
    entrance_ = count;
    entranceStart_ = now_();
    // The screen restarts from the same instant as the model, so its boot stays in step with the
    // entrance.
    renderer_.restart(entranceStart_);
    motion_.start();
    refreshScreen();
}

void StickModelView::refreshScreen() {
    const auto& pixels = renderer_.render(screen_, now_());
    // The QImage only wraps the renderer's buffer (4 bytes per pixel per row); copy() gives image_
    // its own pixels, which stay valid when the renderer next draws.
    image_ = QImage(pixels.data(), kStickScreenWidth, kStickScreenHeight, kStickScreenWidth * 4,
                    QImage::Format_RGBX8888)
                 .copy();
    update();
}

void StickModelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Until the first setEntrance (entrance_ is -1) only the white background is painted.
    if (entrance_ < 0) return;
    const auto frame = entranceAt(static_cast<double>(now_() - entranceStart_) / 1000.0);
    painter.setOpacity(frame.opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const auto& face : projectStick(frame.pose, width(), height())) {
        QPolygonF polygon;
        for (const auto& p : face.points)
            polygon << QPointF(p[0], p[1]);
        if (face.part == ModelPart::screen) {
            QTransform map;
            const QPolygonF pixels({QPointF(0, 0), QPointF(kStickScreenWidth, 0),
                                    QPointF(kStickScreenWidth, kStickScreenHeight),
                                    QPointF(0, kStickScreenHeight)});
            // The transform maps the screen image's rectangle onto the projected quad; a quad with
            // no such mapping is skipped for this frame.
            if (!QTransform::quadToQuad(pixels, polygon, map)) continue;
            painter.save();
            // Nearest pixels keep the stick's screen crisp.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setTransform(map, true);
            painter.drawImage(QPointF(0, 0), image_);
            painter.restore();
            continue;
        }
        const QColor colour =
            QColor::fromRgbF(static_cast<float>(face.colour.r), static_cast<float>(face.colour.g),
                             static_cast<float>(face.colour.b));
        painter.setBrush(colour);
        // A hairline of the face's own colour closes the seams between neighbouring faces.
        painter.setPen(QPen(colour, 0.8));
        painter.drawPolygon(polygon);
    }
}

} // namespace vvx::accessory
