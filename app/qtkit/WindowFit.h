#pragma once
// Keeps a titled window inside the free area of a screen as it shows: moved, and made smaller
// where the screen is smaller than the window (at scale 2 a 1080-line screen has 540 lines to
// give). Windows that may be made smaller than their content scroll it themselves.

#include "app/motion/WindowGeometry.h"

#include <QWidget>

#include <vector>

namespace vvx::app {

// Fits from the size the window was meant to have, not the one an earlier fit left it: a window
// kept between showings and made smaller on one screen grows back where there is room again.
void fitOnScreen(QWidget* window);

// The free area of every screen, in screen coordinates.
std::vector<ui::WindowFrame> screenAreas();

} // namespace vvx::app
