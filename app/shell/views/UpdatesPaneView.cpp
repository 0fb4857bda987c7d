/*
 * Builds the Updates settings pane from the shell::UpdatesPane it holds: a version row whose
 * description shows the last-checked text beside a Check Now button, and a switch for automatic
 * checks. Check Now asks the pane to check and redraws that text at once. A repeating timer
 * redraws it again on a fixed interval for as long as the view exists.
 */
#include "app/shell/SettingsTexts.h"
#include "app/shell/UpdatesPane.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

class UpdatesPaneView final : public PaneView {
  public:
    explicit UpdatesPaneView(PaneContext& context) : pane_(context.updates) {
        setObjectName(QStringLiteral("updatesPane"));
        auto* check = pushButton(texts::kCheckNow);
        auto* version = new Section;
        auto* row = labelledRow(QString::fromStdString(shell::UpdatesPane::versionLine()),
                                QString::fromStdString(pane_.lastCheckedText()), check);
        // The row's description label is kept for redraw() and renamed lastChecked.
        lastChecked_ = row->findChild<QLabel*>(QStringLiteral("description"));
        lastChecked_->setObjectName(QStringLiteral("lastChecked"));
        version->addRow(row);

        auto* automatic = new Section;
        automatic->addRow(
            switchRow(texts::kCheckAutomatically, texts::kCheckAutomaticallyDetail, &automatic_));

        setPage(form({paneHero(shell::SettingsPane::updates), version, automatic}));
        connect(check, &QPushButton::clicked, this, [this] {
            pane_.checkNow();
            redraw();
        });
        connect(automatic_, &Toggle::clicked, this, [this](bool on) {
            // The switch is set back from what the pane reports after the change, not from the
            // click, so a value the pane doesn't keep shows as unchanged.
            pane_.setChecksForUpdates(on);
            automatic_->setChecked(pane_.checksForUpdates());
        });
        auto* timer = new QTimer(this);
        // kRedrawNanos is in nanoseconds; dividing by 1'000'000 gives the milliseconds QTimer
        // takes, dropping any remainder.
        timer->setInterval(static_cast<int>(shell::UpdatesPane::kRedrawNanos / 1'000'000));
        connect(timer, &QTimer::timeout, this, [this] { redraw(); });
        timer->start();
        // The pane is refreshed before the switch is first set, so the first state shown is the
        // one refresh leaves.
        pane_.refresh();
        automatic_->setChecked(pane_.checksForUpdates());
    }

  private:
    void redraw() { lastChecked_->setText(QString::fromStdString(pane_.lastCheckedText())); }

    shell::UpdatesPane pane_;
    QLabel* lastChecked_ = nullptr;
    Toggle* automatic_ = nullptr;
};

} // namespace

PaneView* makeUpdatesPane(PaneContext& context) {
    return new UpdatesPaneView(context);
}

} // namespace vvx::settings
