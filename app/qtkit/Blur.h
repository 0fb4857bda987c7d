#pragma once
// A Gaussian-looking blur of a picture (three box passes each way), for the popover's shadow,
// the frosted glass of the lock chip and the rows behind the level picker: the desktop has no
// backdrop blur we could ask for.

#include <QImage>
#include <QPainter>

namespace vvx::app {

// `radius` in pixels, about two standard deviations; the picture keeps its size.
QImage blurred(const QImage& image, double radius);

// A transparent layer of `size` points drawn at `ratio` pixels a point, the ratio of the device
// it will be drawn onto: sharp on a HiDPI screen.
QImage clearLayer(QSize size, double ratio);
// The device pixel ratio of what a painter draws on.
double ratioOf(const QPainter& painter);

} // namespace vvx::app
