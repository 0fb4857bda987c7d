#pragma once
// The notice shown when the desktop hides the tray icon, with its ways out: move the icon, keep
// a task-bar entry, open the popover once, or never show the notice again. A move that leaves
// the icon hidden turns it into its second form.

#include "platform/settings/SettingsStore.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vvx::app {

class HiddenIconNotice final : public QWidget {
  public:
    struct Actions {
        std::function<void(std::function<void(bool)>)> moveIcon;
        std::function<void()> showInDock;
        std::function<void()> open;
    };
    HiddenIconNotice(Actions actions, platform::SettingsStore& settings);
    void present();
    bool failed() const { return failed_; }

  private:
    void setForm(bool failed);
    void place();
    Actions actions_;
    platform::SettingsStore& settings_;
    bool failed_ = false;
    QLabel* title_;
    QLabel* body_;
    QCheckBox* never_;
    QPushButton* open_;
    QPushButton* dock_;
    QPushButton* move_;
};

} // namespace vvx::app
