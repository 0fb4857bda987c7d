#pragma once
// The settings window's side of the application: the owners of the settings the panes write,
// the services behind Updates and Feedback, the desktop's handlers for links, sound settings
// and the trash, and the uninstall. Builds the window on first use.

#include "app/shell/LoginItem.h"
#include "app/shell/SettingsModel.h"
#include "app/shell/ShellPorts.h"
#include "app/shell/Uninstaller.h"
#include "app/shell/views/AppServices.h"
#include "app/shell/views/SettingsWindow.h"

#include <functional>
#include <memory>

namespace vvx::app {

class SettingsHost {
  public:
    struct Hooks {
        std::function<void()> runSetup;
        // Stores "showInDock" and applies the task-bar rule.
        std::function<void(bool)> setShowInDock;
        std::function<void()> terminate;
    };
    SettingsHost(AppServices& services, shell::Services& shellServices, Hooks hooks);

    std::unique_ptr<settings::SettingsWindow> makeWindow(shell::SettingsNav& nav);
    // The window, once built; closed by the uninstall.
    std::function<settings::SettingsWindow*()> window;

  private:
    settings::PaneContext context();

    AppServices& services_;
    shell::Services& shellServices_;
    Hooks hooks_;
    shell::WidgetSettingsModel model_;
    shell::AutostartEntry loginItem_;
    platform::SystemCommandRunner commands_;
    shell::Uninstaller uninstaller_;
};

// Moves each file to the desktop's trash; the reason when one could not go.
std::optional<std::string> moveToTrash(const std::vector<std::filesystem::path>& files);
// The desktop's sound settings: the first of the usual tools that is installed.
void openSoundSettings();

} // namespace vvx::app
