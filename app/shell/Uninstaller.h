#pragma once
// Removing Veilvox for the user: after a confirmation, protection stops, the model shuts down
// and the virtual microphone goes; on success the login item goes, the settings window closes,
// the settings are marked to be deleted once everything that writes them has stopped, and the
// user may move the program to the trash (when the files are theirs) before Veilvox quits.
// Nothing runs with administrator rights. Refused while stick firmware is being installed.
// Main thread only.

#include "app/setup/Alert.h"
#include "app/setup/DriverInstaller.h"
#include "app/shell/AppFiles.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::shell {

class Uninstaller {
  public:
    using Failure = setup::DriverInstaller::Failure;
    struct Environment {
        setup::RunAlert runAlert;
        std::function<bool()> firmwareInstalling;
        std::function<void()> stopProtection;
        std::function<void()> shutdownModel;
        // Clears the shutdown and rescans the devices: the model works on as before.
        std::function<void()> resumeModel;
        std::function<void(std::function<void(std::optional<Failure>)>)> removeDevices;
        std::function<void()> removeLoginItem;
        std::function<void()> closeSettings;
        std::function<AppFiles()> locateApp;
        std::filesystem::path home;
        // Moves the files to the trash; the reason when that failed.
        std::function<std::optional<std::string>(const std::vector<std::filesystem::path>&)> trash;
        // The settings go when the application has stopped everything that writes them.
        std::function<void()> deleteSettingsAtExit;
        std::function<void()> terminate;
    };

    explicit Uninstaller(Environment environment) : env_(std::move(environment)) {}

    void start();
    bool running() const { return running_; }

  private:
    void finish(std::optional<Failure> failure);
    void offerToTrash();

    Environment env_;
    bool running_ = false;
};

} // namespace vvx::shell
