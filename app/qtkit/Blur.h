#pragma once
// A Gaussian-looking blur of a picture (three box passes each way), for the popover's shadow,
// the frosted glass of the lock chip and the rows behind the level picker: the desktop has no
// backdrop blur we could ask for.

#include <QImage>

namespace vvx::app {

// `radius` in pixels, about two standard deviations; the picture keeps its size.
QImage blurred(const QImage& image, double radius);

} // namespace vvx::app
