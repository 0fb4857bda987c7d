#pragma once
// A small stand-in for onboarding until its own window exists: it shows the terms in force,
// and its one button accepts them, installs the virtual microphone when it is missing or old,
// marks set-up done and hands over to the popover.

#include "app/control/WidgetModel.h"
#include "app/setup/DriverInstaller.h"
#include "app/setup/Terms.h"
#include "platform/settings/SettingsStore.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vvx::app {

class SetupWindow final : public QWidget {
  public:
    SetupWindow(control::WidgetModel& model, setup::Terms& terms, setup::DriverInstaller& installer,
                platform::SettingsStore& settings, std::function<void()> onFinish);
    void present();

  private:
    void finish();
    control::WidgetModel& model_;
    setup::Terms& terms_;
    setup::DriverInstaller& installer_;
    platform::SettingsStore& settings_;
    std::function<void()> onFinish_;
    QLabel* text_;
    QLabel* status_;
    QPushButton* button_;
};

} // namespace vvx::app
