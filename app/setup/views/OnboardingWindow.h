#pragma once
// The set-up window: a page of our own (resources/Onboarding) drawn by Qt WebEngine, talking to
// the set-up logic over a web channel. Built when first shown and released when closed; the
// logic keeps what must outlive an opening.

#include "app/setup/Onboarding.h"
#include "app/setup/views/PagePolicy.h"

#include <QPointer>
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <memory>

namespace vvx::setup {

class OnboardingWindow final : public Onboarding::Page {
  public:
    struct Hooks {
        std::function<void()> finished; // after "finish"
        std::function<void()> quit;     // the decline sheet's Quit
        std::function<void()> closed;   // after the window went away
    };

    OnboardingWindow(Onboarding::Environment environment, Hooks hooks);
    ~OnboardingWindow() override;

    // Brings the window forward, or builds and opens it on the screen under the pointer.
    void show();
    bool isVisible() const;

    // The page's address: the bundled page with $VVX_SETUP_QUERY's items and "slide" from
    // $VVX_SETUP_SLIDE; empty when the bundle lacks the page.
    static QUrl pageUrl();

    Onboarding& logic() { return onboarding_; }
    // The page's view while the window is open, for tests that drive and picture it.
    QWebEngineView* view() const { return view_; }

  private:
    void evaluate(const std::string& script) override;
    void closeWindow() override;
    void showDeclineSheet() override;
    void windowClosing();

    Hooks hooks_;
    std::shared_ptr<const PagePolicy> policy_;
    Onboarding onboarding_;
    QPointer<QWidget> window_;
    QPointer<QWebEngineView> view_;
};

} // namespace vvx::setup
