/*
 * Builds the General settings pane: a row of switches and a protection-level picker, each wired to
 * a shell::GeneralPane made from the shared PaneContext. User input goes to the pane's setters.
 * sync() then reads every value back from the pane into the controls. modelChanged() runs the same
 * sync when the model changes elsewhere, so the controls show what the pane reports rather than
 * what was clicked.
 */
#include "app/shell/GeneralPane.h"
#include "app/shell/SettingsTexts.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

namespace vvx::settings {
namespace {

namespace texts = shell::texts;

class GeneralPaneView final : public PaneView {
  public:
    explicit GeneralPaneView(PaneContext& context)
        : pane_({context.model, context.settings, context.loginItem, context.setShowInDock,
                 context.refreshVoiceCheck, context.statsSetting, context.setStatsEnabled}) {
        setObjectName(QStringLiteral("generalPane"));
        auto* startup = new Section;
        startup->addRow(switchRow(texts::kOpenAtLogin, {}, &login_));
        startup->addRow(switchRow(texts::kShowInDock, texts::kShowInDockDetail, &dock_));

        // Each item's data is the level's raw value as an int. sync() and the activated handler
        // both find levels through that data, not through an item's position.
        level_ = new QComboBox;
        level_->setObjectName(QStringLiteral("levelPicker"));
        for (const auto& [level, text] : shell::GeneralPane::levelOptions())
            level_->addItem(QString::fromUtf8(text), static_cast<int>(control::rawValue(level)));
        auto* protection = new Section;
        protection->addRow(
            labelledRow(texts::kProtectionLevel, texts::kProtectionLevelDetail, level_));

        auto* voiceCheck = new Section;
        voiceCheck->addRow(switchRow(texts::kVoiceCheck, texts::kVoiceCheckDetail, &voiceCheck_));
        voiceCheck->setFooter(footnote(texts::kVoiceCheckFooter));

        auto* stats = new Section;
        stats->addRow(switchRow(texts::kShareStats, texts::kShareStatsDetail, &stats_));
        auto* link = linkLabel(QString::fromUtf8(texts::kWhatsSent), context.statsPrivacyURL,
                               context.openURL, 11);
        auto* linkRow = new QWidget;
        auto* linkLine = new QHBoxLayout(linkRow);
        linkLine->setContentsMargins(0, 0, 0, 0);
        linkLine->addStretch(1);
        linkLine->addWidget(link);
        stats->setFooter(linkRow);

        setPage(
            form({paneHero(shell::SettingsPane::general), startup, protection, voiceCheck, stats}));
        // After each setter, sync() rereads all values. A switch whose change left the pane's
        // value unchanged flips back to the pane's value.
        connect(login_, &Toggle::clicked, this, [this](bool on) {
            pane_.setOpenAtLogin(on);
            sync();
        });
        connect(dock_, &Toggle::clicked, this, [this](bool on) {
            pane_.setShowInDock(on);
            sync();
        });
        connect(voiceCheck_, &Toggle::clicked, this, [this](bool on) {
            pane_.setVoiceCheck(on);
            sync();
        });
        connect(stats_, &Toggle::clicked, this, [this](bool on) {
            pane_.setShareStats(on);
            sync();
        });
        // activated fires only on a user's choice, not on the setCurrentIndex in sync(), so
        // syncing never calls setLevel back. An item whose data protectionLevel does not map to a
        // level is ignored.
        connect(level_, &QComboBox::activated, this, [this](int index) {
            if (auto level = control::protectionLevel(level_->itemData(index).toInt()))
                pane_.setLevel(*level);
        });
        sync();
    }

    void modelChanged() override { sync(); }

  private:
    void sync() {
        login_->setChecked(pane_.launchAtLogin());
        dock_->setChecked(pane_.showInDock());
        voiceCheck_->setChecked(pane_.voiceCheck());
        stats_->setChecked(pane_.shareStats());
        // findData gives -1 for a level with no item, and index -1 leaves the picker with nothing
        // selected.
        level_->setCurrentIndex(
            level_->findData(static_cast<int>(control::rawValue(pane_.level()))));
    }

    shell::GeneralPane pane_;
    Toggle* login_ = nullptr;
    Toggle* dock_ = nullptr;
    Toggle* voiceCheck_ = nullptr;
    Toggle* stats_ = nullptr;
    QComboBox* level_ = nullptr;
};

} // namespace

PaneView* makeGeneralPane(PaneContext& context) {
    return new GeneralPaneView(context);
}

} // namespace vvx::settings
