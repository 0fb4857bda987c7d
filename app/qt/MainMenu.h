#pragma once
// The application's menu bar (application, Edit and Window menus), built once; windows of the
// shell show it at their top. Edit and Window items act on the focused widget and window.

#include <QMenuBar>

#include <functional>

namespace vvx::app {

QMenuBar* buildMainMenu(std::function<void()> about, std::function<void()> settings,
                        std::function<void()> quit);

} // namespace vvx::app
