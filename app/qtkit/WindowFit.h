#pragma once
// Keeps a titled window inside the free area of a screen as it shows: moved, and made smaller
// where the screen is smaller than the window (at scale 2 a 1080-line screen has 540 lines to
// give). Windows that may be made smaller than their content scroll it themselves.

#include <QWidget>

namespace vvx::app {

void fitOnScreen(QWidget* window);

} // namespace vvx::app
