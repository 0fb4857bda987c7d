#pragma once
// The application's main menu (application, Edit and Window menus), built once and never
// changed. Linux desktops show no bar for the application as a whole, so each of the
// application's titled windows carries a bar of its own showing these same menus: their items
// and shortcuts act on that window and on the field in focus.

#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vvx::app {

class MainMenu {
  public:
    MainMenu(std::function<void()> about, std::function<void()> settings,
             std::function<void()> quit);
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    // Puts a bar of the menus at the top of a titled window's layout, once; the window grows by
    // the bar's height so that its content keeps its room. Alerts and windows without a layout
    // get none.
    void attachTo(QWidget* window);
    // A bar of the menus, owned by the caller.
    std::unique_ptr<QMenuBar> makeBar() const;

  private:
    std::vector<std::unique_ptr<QMenu>> menus_;
};

// The application's own windows with a title bar, alerts included: the ones that the activation
// rule counts and that "Hide Veilvox" and "Show All" take away and bring back. Not the popover,
// its menus or the task-bar entry.
bool isTitledWindow(const QWidget* widget);

} // namespace vvx::app
