#pragma once
// The desktop's wish for less motion: GNOME's enable-animations switched off, or KDE's
// animation speed set to instant. VVX_REDUCE_MOTION=1 or 0 decides instead (tests, and users
// whose desktop says neither).

namespace vvx::app {

bool desktopReducesMotion();

} // namespace vvx::app
