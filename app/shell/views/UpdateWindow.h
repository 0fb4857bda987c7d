#pragma once
// The window of a check for updates the user asked for: that Veilvox is looking, then what it
// found (up to date, a new version with its notes and download page, or why it couldn't tell),
// with the safe choice on Return. Closing it while it looks stops waiting for the answer. The
// looking stays on screen for a moment however fast the answer comes, so that a check run again
// (Try Again) is seen to run before its outcome shows.

#include "app/setup/UpdateCheckReport.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace vvx::app {

class UpdateWindow final : public QWidget {
  public:
    static constexpr int kLeastCheckingMs = 800;
    struct Actions {
        std::function<void()> check;  // start a check the user asked for
        std::function<void()> cancel; // stop waiting for the running one
        std::function<void(const std::string& url)> openLink;
    };
    explicit UpdateWindow(Actions actions);

    // Shows the window, brought forward, with the report.
    void present(const setup::UpdateCheckReport& report);
    // A check's end, shown once the looking has been on screen for kLeastCheckingMs; ignored
    // once the window was closed.
    void finished(const setup::UpdateCheckReport& report);
    const setup::UpdateCheckReport& report() const { return report_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void show(const setup::UpdateCheckReport& report);
    void choose(bool defaultButton);

    Actions actions_;
    setup::UpdateCheckReport report_;
    QLabel* title_;
    QLabel* text_;
    QProgressBar* progress_;
    QPlainTextEdit* notes_;
    QPushButton* other_;
    QPushButton* default_;
    QElapsedTimer checkingSince_;
    std::optional<setup::UpdateCheckReport> answer_;
    QTimer answerDue_;
};

} // namespace vvx::app
