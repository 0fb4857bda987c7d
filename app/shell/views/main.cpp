// The Veilvox application: one instance per user, a tray icon with the lock, and protection of
// the microphone into the virtual microphone.

#include "app/accessory/views/AccessoryWindow.h"
#include "app/qtkit/AppStyle.h"
#include "app/qtkit/QtLog.h"
#include "app/qtkit/QtMainExecutor.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppFiles.h"
#include "app/shell/DefaultInputGuard.h"
#include "app/shell/LoginItem.h"
#include "app/shell/WidgetModelPort.h"
#include "app/shell/views/AppServices.h"
#include "app/shell/views/QtDesktop.h"
#include "app/shell/views/QuitSignals.h"
#include "app/shell/views/SettingsHost.h"
#include "app/shell/views/SingleInstance.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserFolders.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace vvx;
    if (argc == 2 && std::string_view(argv[1]) == shell::defaultInputGuardSwitch)
        return shell::runDefaultInputGuard();
    app::sendQtMessagesToLog();
    QApplication application(argc, argv);
    // The raster engine cuts every fill of more than about a hundred spans into pieces for the
    // global thread pool and waits for them. Our windows are small and repaint in parts, so
    // waking a crowd of threads dozens of times a frame cost more than the drawing: one helper
    // thread keeps that waste small (the popover's frame takes about a third less CPU).
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QApplication::setApplicationName(QStringLiteral("Veilvox"));
    // The desktop file that task bars match the windows and the launcher entry to.
    QGuiApplication::setDesktopFileName(QStringLiteral("veilvox"));
    app::applyAppStyle(application);
    QApplication::setQuitOnLastWindowClosed(false);
    // Settings, terms and entries live in the home folder; a shared or current folder in its
    // place would leave them where others can read or take them.
    if (!platform::homeFolder()) {
        const char* message = "Veilvox: can’t start: there is no home folder ($HOME is not set "
                              "and the account has none). Start Veilvox from your desktop "
                              "session, or set HOME to your home folder.";
        platform::logLine(message);
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (app::SingleInstance::handOverToRunning()) return 0;
    shell::startDefaultInputGuard(shell::thisProgram());
    if (const auto failure =
            shell::writeLauncherEntry(shell::launcherEntryPath(), shell::thisProgram()))
        platform::logLine(
            "Veilvox: the desktop entry through which task bars find Veilvox wasn’t written: " +
            *failure);

    std::vector<std::string> arguments(argv, argv + argc);
    const auto switches = shell::LaunchSwitches::parse(arguments);

    app::QtMainExecutor main;
    app::AppServices services(main);
    shell::AppDelegate::registerDefaults(services.settings());
    shell::WidgetModelPort model(services.model());

    shell::AppDelegate* delegate = nullptr;
    bool quitting = false;
    const auto quit = [&] {
        if (quitting || !delegate || !delegate->shouldTerminate()) return;
        quitting = true;
        // exit, not quit: quit asks every window to close, and the task-bar entry refuses.
        QApplication::exit(0);
    };
    app::QtDesktop* shownDesktop = nullptr;
    // The stick window, made the first time the stick asks for the user.
    std::unique_ptr<accessory::AccessoryWindow> stickWindow;
    app::SettingsHost settingsHost(
        services, services,
        {[&] { shownDesktop->showOnboarding(); },
         [&](bool on) { shownDesktop->activationRule().setShowInDock(on); }, [&] { quit(); }});
    app::QtDesktop desktop(
        {
            [&](bool right, bool control) { delegate->statusItemClicked(right, control); },
            quit,
            [&] {
                return std::make_unique<setup::OnboardingWindow>(
                    services.onboardingEnvironment(app::openSoundSettings),
                    setup::OnboardingWindow::Hooks{
                        [&] { delegate->setupFinished(); }, quit,
                        [&] { desktop.activationRule().update(); },
                        [&](std::optional<std::string> pane) { desktop.showSettings(pane); }},
                    QStringList{QString::fromStdString(
                        shell::setupProgram(shell::thisProgram()).string())});
            },
            [&] {
                return std::make_unique<app::PopoverPanel>(services.model(),
                                                           services.voiceCheck().feed(), main,
                                                           platform::SystemClock::instance());
            },
            [&] { delegate->iconHidden(); },
            [&](bool makeKey) { delegate->togglePopover(makeKey); },
            [&] {
                if (delegate && delegate->shouldHandleReopen()) desktop.activate();
            },
            [&] { return services.voiceCheckDockActive(); },
            [&](shell::SettingsNav& nav) { return settingsHost.makeWindow(nav); },
            [&] {
                if (!stickWindow)
                    stickWindow = std::make_unique<accessory::AccessoryWindow>(
                        services.stick(), accessory::AccessoryWindow::Hooks{
                                              [&] { shownDesktop->showSettings("stick"); },
                                              {},
                                              accessory::StickModelView::steadyMilliseconds()});
                stickWindow->show();
            },
        },
        main, platform::SystemClock::instance(), services.settings());
    shownDesktop = &desktop;
    services.voiceCheck().hooks = {
        [&](const std::optional<QImage>& picture) { desktop.setTaskBarIcon(picture); },
        [&](std::optional<double> progress) { desktop.setTaskBarProgress(progress); },
        [&] { desktop.activationRule().update(); }, [&] { quit(); }};
    settingsHost.window = [&] { return desktop.settingsWindow(); };
    shell::AppDelegate appDelegate(
        {desktop, services, model, services.settings(), main, platform::SystemClock::instance()});
    delegate = &appDelegate;

    const auto refreshSettings = [&] {
        if (auto* window = desktop.settingsWindow(); window && window->isVisible())
            window->modelChanged();
    };
    services.model().onChange = [&] {
        if (auto* popover = desktop.popover()) popover->refresh();
        if (stickWindow) stickWindow->refresh();
        refreshSettings();
    };
    services.onStickChange = [&] {
        if (stickWindow) stickWindow->refresh();
        refreshSettings();
    };
    app::SingleInstance instance([&] {
        if (appDelegate.shouldHandleReopen()) desktop.activate();
    });
    // Logout and SIGTERM end the application the way its own Quit does.
    app::QuitSignals quitSignals(quit);
    QObject::connect(&application, &QApplication::aboutToQuit, [&] {
        quitting = true;
        appDelegate.willTerminate();
    });

    main.post([&] { appDelegate.didFinishLaunching(switches); });
    const int status = QApplication::exec();
    // What the last turns of the loop left queued (the engine's final reports) still runs.
    main.drain();
    return status;
}
