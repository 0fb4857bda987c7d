#pragma once
// The application's menu bar (application, Edit and Window menus), built once. No desktop here
// shows an application-wide bar: its items' shortcuts work in every titled window of the
// application (the desktop adapter hands them on). Edit and Window items act on the focused
// widget and window.

#include <QMenuBar>

#include <functional>

namespace vvx::app {

QMenuBar* buildMainMenu(std::function<void()> about, std::function<void()> settings,
                        std::function<void()> quit);

} // namespace vvx::app
