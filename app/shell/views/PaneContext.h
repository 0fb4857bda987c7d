#pragma once
// What the panes work with: the model, the settings and the owners of each setting, the
// services behind Updates and Feedback, the addresses the links open, the two actions the
// panes ask of the application, the stick and the way to ask a question.

#include "app/accessory/StickViewState.h"
#include "app/setup/Alert.h"
#include "app/shell/FeedbackPane.h"
#include "app/shell/LoginItem.h"
#include "app/shell/SettingsModel.h"
#include "app/shell/SettingsPane.h"
#include "app/shell/UpdatesPane.h"
#include "platform/settings/SettingsStore.h"

#include <QImage>
#include <QScrollArea>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vvx::settings {

struct PaneContext {
    shell::SettingsModel& model;
    platform::SettingsStore& settings;
    shell::LoginItem& loginItem;
    std::function<void(bool)> setShowInDock;
    std::function<void()> refreshVoiceCheck;
    std::function<std::optional<bool>()> statsSetting;
    std::function<void(bool)> setStatsEnabled;
    shell::UpdatesPane::Controls updates;
    shell::FeedbackPane::Send sendFeedback;
    std::string feedbackPreview;
    std::string termsURL, privacyURL, statsPrivacyURL;
    std::function<void(const std::string&)> openURL;
    std::function<void()> openSoundSettings;
    std::function<void()> runSetup;
    std::function<void()> uninstall;
    std::optional<std::filesystem::path> credits; // an HTML file
    QImage appIcon;
    accessory::StickPort& stick;
    std::string stickPageURL; // the maker's page about the stick
    setup::RunAlert runAlert;
};

// One pane's view; told when the model changed so that what it shows live follows.
class PaneView : public QScrollArea {
  public:
    PaneView();
    virtual void modelChanged() {}
    void setPage(QWidget* page);
};

PaneView* makePane(shell::SettingsPane pane, PaneContext& context);

PaneView* makeGeneralPane(PaneContext& context);
PaneView* makeAudioPane(PaneContext& context);
PaneView* makeStickPane(PaneContext& context);
PaneView* makeUpdatesPane(PaneContext& context);
PaneView* makeFeedbackPane(PaneContext& context);
PaneView* makeAboutPane(PaneContext& context);
PaneView* makeUninstallPane(PaneContext& context);

} // namespace vvx::settings
