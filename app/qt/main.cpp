// The Veilvox application: one instance per user, a tray icon with the lock, and protection of
// the microphone into the virtual microphone.

#include "app/qt/AppServices.h"
#include "app/qt/QtDesktop.h"
#include "app/qt/QtMainExecutor.h"
#include "app/qt/QuitSignals.h"
#include "app/qt/SettingsHost.h"
#include "app/qt/SingleInstance.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/WidgetModelPort.h"
#include "platform/Clock.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
    using namespace vvx;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilvox"));
    QApplication::setQuitOnLastWindowClosed(false);
    // A second launch ends here with status 0 when handOverToRunning reports true, before any
    // service or window is made.
    if (app::SingleInstance::handOverToRunning()) return 0;

    std::vector<std::string> arguments(argv, argv + argc);
    const auto switches = shell::LaunchSwitches::parse(arguments);

    app::QtMainExecutor main;
    app::AppServices services(main);
    shell::AppDelegate::registerDefaults(services.settings());
    shell::WidgetModelPort model(services.model());

    // Null until the delegate is built further down; quit checks it because the hooks exist before
    // it does.
    shell::AppDelegate* delegate = nullptr;
    bool quitting = false;
    // Ends the loop at most once, and only if the delegate agrees; aboutToQuit also sets the flag,
    // so a later signal or menu Quit is ignored.
    const auto quit = [&] {
        if (quitting || !delegate || !delegate->shouldTerminate()) return;
        quitting = true;
        QApplication::quit();
    };
    // Set once the desktop exists; the settings host's callbacks dereference it, so they may only
    // run after that assignment.
    app::QtDesktop* shownDesktop = nullptr;
    app::SettingsHost settingsHost(services, services,
                                   {[&] { shownDesktop->showOnboarding(); },
                                    [&] { shownDesktop->setRegularPolicy(); }, [&] { quit(); }});
    app::QtDesktop desktop(
        {
            [&](bool right, bool control) { delegate->statusItemClicked(right, control); },
            quit,
            [&] {
                return std::make_unique<app::SetupWindow>(services.model(), services.terms(),
                                                          services.installer(), services.settings(),
                                                          [&] { delegate->setupFinished(); });
            },
            [&] { return std::make_unique<app::PopoverWindow>(services.model()); },
            [&] { delegate->iconHidden(); },
            [&](bool makeKey) { delegate->togglePopover(makeKey); },
            [&](shell::SettingsNav& nav) { return settingsHost.makeWindow(nav); },
        },
        main, platform::SystemClock::instance(), services.settings());
    shownDesktop = &desktop;
    // Assigned here rather than passed in, because the settings host is constructed before the
    // desktop whose window it needs.
    settingsHost.window = [&] { return desktop.settingsWindow(); };
    shell::AppDelegate appDelegate(
        {desktop, services, model, services.settings(), main, platform::SystemClock::instance()});
    delegate = &appDelegate;

    // Only visible views are refreshed; hidden ones are not touched when the model changes.
    services.model().onChange = [&] {
        if (auto* popover = desktop.popover(); popover && popover->isVisible()) popover->refresh();
        if (auto* window = desktop.settingsWindow(); window && window->isVisible())
            window->modelChanged();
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

    // Posted rather than called, so launching runs from the event loop once exec starts, after
    // every piece above is wired.
    main.post([&] { appDelegate.didFinishLaunching(switches); });
    return QApplication::exec();
}
