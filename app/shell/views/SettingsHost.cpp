/*
 * Gives the settings window its back end. The constructor wires the Uninstaller with its steps:
 * the alert, the firmware check, the model's protection, shutdown and resume, the installer's
 * removal, the login item and launcher entry, closing the window, locating the files, the home
 * folder, moving to the trash, deleting settings and ending the application. context gathers the
 * model, settings store, login item, update, feedback, link and sound handlers, the pages and the
 * stick into one PaneContext, and makeWindow hands that to a new SettingsWindow. moveToTrash and
 * openSoundSettings are the desktop handlers the panes and the uninstall use.
 */
#include "app/shell/views/SettingsHost.h"

#include "app/qtkit/LockIcon.h"
#include "app/qtkit/Notices.h"
#include "app/setup/Feedback.h"
#include "app/setup/ServiceUrls.h"
#include "app/setup/Terms.h"
#include "platform/BundleResource.h"
#include "platform/Log.h"
#include "platform/UserFolders.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace vvx::app {
namespace {

std::filesystem::path home() {
    // Falls back to an empty path when no home folder is known.
    return platform::homeFolder().value_or("");
}

} // namespace

std::optional<std::string> moveToTrash(const std::vector<std::filesystem::path>& files) {
    // Stops at the first file that fails; the files before it stay in the trash.
    for (const auto& file : files) {
        if (!QFile::moveToTrash(QString::fromStdString(file.string())))
            return "“" + file.filename().string() + "” couldn’t be moved to the Trash.";
    }
    return std::nullopt;
}

void openSoundSettings() {
    // Tried in this order, and the first one that is found and starts wins.
    const std::vector<QStringList> tools = {{"gnome-control-center", "sound"},
                                            {"pavucontrol"},
                                            {"pavucontrol-qt"},
                                            {"kcmshell6", "kcm_pulseaudio"},
                                            {"kcmshell5", "kcm_pulseaudio"}};
    for (const auto& tool : tools) {
        const QString program = QStandardPaths::findExecutable(tool.front());
        // A tool that is found but won't start lets the next one have its turn.
        if (!program.isEmpty() && QProcess::startDetached(program, tool.mid(1))) return;
    }
    platform::logLine("Veilvox: no sound settings tool is installed");
    showProblem(QStringLiteral("Veilvox couldn’t open sound settings"),
                QStringLiteral("No sound settings app was found on this computer. Open your "
                               "desktop’s Sound settings yourself, or install “pavucontrol” to "
                               "choose the microphone and speakers."));
}

// uninstaller_ is declared after loginItem_ and commands_, which its steps use, so both exist when
// it is built.
SettingsHost::SettingsHost(AppServices& services, shell::Services& shellServices, Hooks hooks)
    : services_(services), shellServices_(shellServices), hooks_(std::move(hooks)),
      model_(services.model()),
      loginItem_(shell::AutostartEntry::defaultPath(), shell::thisProgram()),
      uninstaller_(
          {&AppServices::runAlert, [this] { return shellServices_.firmwareBusy(); },
           [this] { services_.model().setWantsProtection(false); },
           [this] { services_.model().shutdown(); }, [this] { services_.model().resume(); },
           [this](std::function<void(std::optional<shell::Uninstaller::Failure>)> done) {
               services_.installer().remove(std::move(done));
           },
           [this] {
               // Each failure is logged and the uninstall goes on regardless.
               if (auto error = loginItem_.setEnabled(false))
                   platform::logLine("Veilvox: removing the login item failed: " + *error);
               if (auto error = shell::removeLauncherEntry(shell::launcherEntryPath()))
                   platform::logLine("Veilvox: removing the launcher entry failed: " + *error);
           },
           [this] {
               // The window hook may be unset or return null when no window is open.
               if (auto* shown = window ? window() : nullptr) shown->close();
           },
           [this] { return shell::AppFiles::locate(shell::thisProgram(), commands_, ::getuid()); },
           home(), moveToTrash, [this] { services_.deleteSettingsAtExit(); },
           [this] { hooks_.terminate(); }}) {}

settings::PaneContext SettingsHost::context() {
    // A new PaneContext on each call; the update handlers take the framework anew each time, and
    // with no framework they answer false, do nothing or give no date.
    auto& settingsStore = services_.settings();
    return {
        model_,
        settingsStore,
        loginItem_,
        [this](bool on) { hooks_.setShowInDock(on); },
        [this] { shellServices_.refreshVoiceCheck(); },
        [&settingsStore] { return setup::UsageStats::enabledSetting(settingsStore); },
        [this](bool on) { services_.stats().setEnabled(on); },
        {[this] {
             auto* framework = services_.updateFramework();
             return framework && framework->automaticallyChecksForUpdates();
         },
         [this](bool on) {
             if (auto* framework = services_.updateFramework())
                 framework->setAutomaticallyChecksForUpdates(on);
         },
         [this]() -> std::optional<std::int64_t> {
             auto* framework = services_.updateFramework();
             return framework ? framework->lastCheck() : std::nullopt;
         },
         [this] { shellServices_.checkForUpdatesNow(); },
         [] { return static_cast<std::int64_t>(std::time(nullptr)); }},
        [this](const std::string& message, const std::string& email, bool details,
               std::function<void(std::optional<std::string>)> done) {
            setup::sendFeedback(services_.http(), setup::AppInfo::current(), message, email,
                                details, std::move(done));
        },
        setup::feedbackDetailsPreview(setup::AppInfo::current()),
        setup::Terms::pageURL(),
        setup::Terms::privacyURL(),
        setup::UsageStats::privacyURL(),
        [](const std::string& url) { openLink(QUrl(QString::fromStdString(url))); },
        openSoundSettings,
        hooks_.runSetup,
        [this] { uninstaller_.start(); },
        platform::bundleResource("Credits", "html"),
        appIconImage(128),
        services_.stick(),
        setup::serviceUrl("/veilvox#stick"),
        &AppServices::runAlert,
    };
}

std::unique_ptr<settings::SettingsWindow> SettingsHost::makeWindow(shell::SettingsNav& nav) {
    // Each call builds a fresh window with a fresh context.
    return std::make_unique<settings::SettingsWindow>(nav, context());
}

} // namespace vvx::app
