#pragma once
// The set-up window as the application sees it: the set-up logic, with the window itself shown
// by a set-up process of its own (SetupWindow there), started when the window opens and ended
// when it closes. The application never starts the web engine.

#include "app/setup/Onboarding.h"
#include "app/setup/views/SetupProcess.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::setup {

class OnboardingWindow final : public Onboarding::Page {
  public:
    struct Hooks {
        std::function<void()> finished; // after "finish"
        std::function<void()> quit;     // the decline sheet's Quit, or the window's Quit item
        std::function<void()> closed;   // after the window went away, however it went
        // The window's About and Settings items: the settings window at "about", or at its
        // last pane (nothing).
        std::function<void(std::optional<std::string> pane)> showSettings;
    };

    // command: the set-up process's program and arguments.
    OnboardingWindow(Onboarding::Environment environment, Hooks hooks, QStringList command);
    ~OnboardingWindow() override;

    // Brings the window forward, or starts the set-up process, which opens it on the screen
    // under the pointer.
    void show();
    // From the start of the set-up process until its window closed.
    bool isVisible() const { return process_ != nullptr; }

    Onboarding& logic() { return onboarding_; }

  private:
    void evaluate(const std::string& script) override;
    void closeWindow() override;
    void showDeclineSheet() override;
    void windowGone();

    Hooks hooks_;
    QStringList command_;
    Onboarding onboarding_;
    std::unique_ptr<SetupProcess> process_;
};

} // namespace vvx::setup
