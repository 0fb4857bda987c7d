#include "app/setup/views/OnboardingWindow.h"

namespace vvx::setup {

OnboardingWindow::OnboardingWindow(Onboarding::Environment environment, Hooks hooks,
                                   QStringList command)
    : hooks_(std::move(hooks)), command_(std::move(command)),
      onboarding_(std::move(environment), [this] {
          if (hooks_.finished) hooks_.finished();
      }) {}

OnboardingWindow::~OnboardingWindow() {
    onboarding_.closed();
}

void OnboardingWindow::show() {
    if (process_) {
        process_->send(FrameType::raise);
        return;
    }
    process_ = std::make_unique<SetupProcess>(
        command_, SetupProcess::Hooks{
                      [this](const std::string& json) { onboarding_.handleMessage(json); },
                      [this] {
                          if (hooks_.quit) hooks_.quit();
                      },
                      [this](const std::string& item) {
                          if (!hooks_.showSettings) return;
                          hooks_.showSettings(item == "about" ? std::optional<std::string>(item)
                                                              : std::nullopt);
                      },
                      [this](bool) { windowGone(); }});
    onboarding_.opened(*this);
}

void OnboardingWindow::evaluate(const std::string& script) {
    if (process_) process_->send(FrameType::evaluate, script);
}

void OnboardingWindow::closeWindow() {
    if (process_) windowGone();
}

void OnboardingWindow::showDeclineSheet() {
    if (process_) process_->send(FrameType::declineSheet);
}

// The logic hears of the end at once, whether the window closed itself or the logic closed it:
// what the page posted meanwhile acts on nothing. A process still running is told to close and
// ends by itself.
void OnboardingWindow::windowGone() {
    process_.reset();
    onboarding_.closed();
    if (hooks_.closed) hooks_.closed();
}

} // namespace vvx::setup
