#pragma once
// The set-up window: a page of our own (resources/Onboarding) drawn by Qt WebEngine, talking to
// the set-up logic over a web channel. It runs in a process of its own (the set-up process),
// which ends with the window and takes the web engine's helper processes with it; the logic
// stays in the application and reaches the window through the hooks and the calls below.

#include "app/setup/views/PagePolicy.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace vvx::setup {

class SetupWindow {
  public:
    struct Hooks {
        std::function<void(const std::string& json)> posted; // what our page posted
        std::function<void()> quit;                          // the decline sheet's Quit
        std::function<void()> closed;                        // after the window went away
    };

    explicit SetupWindow(Hooks hooks);
    ~SetupWindow();
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    // Brings the window forward, or builds and opens it on the screen under the pointer.
    void show();
    bool isVisible() const;
    void evaluate(const std::string& script);
    void close();
    // "Quit Veilvox?" as a sheet on the window: Quit calls the quit hook, Back to Terms leaves
    // everything as it was.
    void showDeclineSheet();

    // The page's address: the bundled page with $VVX_SETUP_QUERY's items and "slide" from
    // $VVX_SETUP_SLIDE; empty when the bundle lacks the page.
    static QUrl pageUrl();

    // The window while it is open.
    QWidget* frame() const { return window_; }
    // The page's view while the window is open, for tests that drive and picture it.
    QWebEngineView* view() const { return view_; }

  private:
    void windowClosing();

    Hooks hooks_;
    std::shared_ptr<const PagePolicy> policy_;
    QPointer<QWidget> window_;
    QPointer<QWebEngineView> view_;
};

} // namespace vvx::setup
