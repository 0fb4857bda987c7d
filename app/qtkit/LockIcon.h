#pragma once
// The lock glyph drawn with QPainter, and the status item's image of it.

#include <QIcon>
#include <QImage>
#include <QPainter>

namespace vvx::app {

// Draws the glyph with the shackle at `lift` into rect, in the painter's pen colour; false and
// nothing drawn when the painter is not active.
bool drawLockGlyph(QPainter& painter, const QRectF& rect, double lift, const QColor& colour);
// The glyph at `height` pixels (width ceil(40 / 69 × height)) on a transparent background.
QImage lockImage(double lift, int height, const QColor& colour);
// The tray's icon: the glyph at the sizes trays ask for, black inside a white halo when dark,
// white inside a black halo when not, so that it shows on any panel.
QIcon lockIcon(double lift, bool dark);
// The application's icon, wherever the application shows one (windows, alerts, settings, the
// set-up page): the tray's closed lock in white on a violet rounded square.
QImage appIconImage(int size);
QIcon appIcon(); // the same at the sizes desktops ask for

} // namespace vvx::app
