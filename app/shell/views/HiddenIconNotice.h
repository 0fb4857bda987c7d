#pragma once
// The notice shown when the desktop hides the tray icon, with its ways out: move the icon, keep
// a task-bar entry, open the popover once, or never show the notice again. A move that leaves
// the icon hidden turns it into its second form. Where no tray runs at all, its third form says
// that Veilvox waits in the task bar instead.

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
    // trayMissing: no tray host runs, so there is nowhere to move the icon to. entryShown: the
    // task-bar entry is there already, so it isn't offered.
    void present(bool trayMissing = false, bool entryShown = false);
    bool failed() const { return form_ == Form::stillHidden; }

  private:
    enum class Form { hidden, stillHidden, noTray };
    void setForm(Form form);
    void place();
    Actions actions_;
    platform::SettingsStore& settings_;
    Form form_ = Form::hidden;
    bool entryShown_ = false;
    QLabel* title_;
    QLabel* body_;
    QLabel* footnote_;
    QCheckBox* never_;
    QPushButton* open_;
    QPushButton* dock_;
    QPushButton* move_;
};

} // namespace vvx::app
