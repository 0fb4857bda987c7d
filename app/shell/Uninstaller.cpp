/*
 * Runs the uninstall as a chain. start confirms and begins device removal, the removal callback
 * enters finish, and success leads to offerToTrash, which always ends by terminating the app.
 * running_ turns away a second start while removal is pending, and it is cleared on failure so the
 * user can try again. Every side effect goes through the injected environment.
 */
#include "app/shell/Uninstaller.h"

#include "app/shell/SettingsTexts.h"
#include "platform/Log.h"

namespace vvx::shell {

void Uninstaller::start() {
    // Ignores a repeated call while a removal is already under way.
    if (running_) return;
    if (env_.firmwareInstalling()) {
        env_.runAlert({texts::kFirmwareBusy, texts::kFirmwareBusyExplain, texts::kOK, ""});
        return;
    }
    if (!env_.runAlert({texts::kUninstallQuestion, texts::kUninstallExplain, texts::kUninstall,
                        texts::kCancel, true}))
        return;
    running_ = true;
    // Protection stops and the model shuts down before the devices go; if removal fails,
    // resumeModel undoes the shutdown.
    env_.stopProtection();
    env_.shutdownModel();
    env_.removeDevices([this](std::optional<Failure> failure) { finish(std::move(failure)); });
}

void Uninstaller::finish(std::optional<Failure> failure) {
    if (failure) {
        // Cleared only on failure; the success path ends in terminate, so the flag stays set.
        running_ = false;
        if (!failure->cancelled)
            env_.runAlert({texts::kRemovalFailed, failure->message, texts::kOK, ""});
        env_.resumeModel();
        return;
    }
    env_.removeLoginItem();
    env_.deleteSettingsAtExit();
    env_.closeSettings();
    offerToTrash();
}

void Uninstaller::offerToTrash() {
    const AppFiles app = env_.locateApp();
    const std::string place = placeName(app.folder, env_.home);
    if (app.package) {
        env_.runAlert({texts::kPackagedTitle,
                       texts::kPackagedPrefix + *app.package + texts::kPackagedSuffix, texts::kOK,
                       ""});
    } else if (!app.userOwned) {
        env_.runAlert({texts::kNotOwnedTitle,
                       texts::kNotOwnedPrefix + place + texts::kNotOwnedSuffix, texts::kOK, ""});
    } else if (env_.runAlert({texts::kDeleteAppQuestion,
                              texts::kDeleteAppPrefix + place + texts::kDeleteAppSuffix,
                              texts::kDeleteApp, texts::kKeepApp, true})) {
        // A returned string is the reason the move failed: it is logged and shown, and the app
        // quits either way.
        if (const auto error = env_.trash(app.files)) {
            platform::logLine("Veilvox: moving the app to the Trash failed: " + *error);
            env_.runAlert({texts::kTrashFailed, *error + texts::kTrashFailedPrefix + place + ".",
                           texts::kOK, ""});
        }
    }
    env_.terminate();
}

} // namespace vvx::shell
