// veilvox-setup, the set-up window's own program: started by Veilvox with a socket to it, it
// shows the set-up window and nothing else, relays between the page and the application, and
// ends when the window closes or the application is gone. Only this program links and starts
// the web engine: its helper processes and memory end with the window, and the application never
// carries them.

#include "app/qtkit/AppStyle.h"
#include "app/qtkit/LockIcon.h"
#include "app/qtkit/MainMenu.h"
#include "app/qtkit/QtLog.h"
#include "app/qtkit/WindowFit.h"
#include "app/setup/views/FrameChannel.h"
#include "app/setup/views/SetupProcess.h"
#include "app/setup/views/SetupWindow.h"
#include "platform/Log.h"

#include <QApplication>

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char* argv[]) {
    using namespace vvx;
    using setup::FrameType;
    struct stat given {};
    if (::fstat(setup::kSetupSocketFd, &given) != 0 || !S_ISSOCK(given.st_mode)) {
        std::fprintf(stderr, "veilvox-setup shows Veilvox’s set-up window for Veilvox; open "
                             "Veilvox instead, and choose Settings › Audio › “Run Setup "
                             "Again…”.\n");
        return 2;
    }
    app::sendQtMessagesToLog();
    // The web engine keeps the page's elements off the accessibility bus on Linux unless asked;
    // only this short-lived program pays for the tree it then keeps.
    qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    // The web engine shares its drawing contexts with the window's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilvox"));
    QGuiApplication::setDesktopFileName(QStringLiteral("veilvox"));
    app::applyAppStyle(application);
    QApplication::setWindowIcon(app::appIcon());
    // The window's end is the process's end, reported first; a closing sheet is not.
    QApplication::setQuitOnLastWindowClosed(false);

    int status = 0;
    std::unique_ptr<setup::SetupWindow> window;
    setup::FrameChannel channel(
        setup::kSetupSocketFd,
        {FrameType::evaluate, FrameType::close, FrameType::declineSheet, FrameType::raise},
        {[&](const setup::Frame& frame) {
             switch (frame.type) {
             case FrameType::evaluate:
                 window->evaluate(frame.payload);
                 break;
             case FrameType::close:
                 window->close();
                 break;
             case FrameType::declineSheet:
                 window->showDeclineSheet();
                 break;
             case FrameType::raise:
                 window->show();
                 break;
             default:
                 break;
             }
         },
         [&](const std::string& reason) {
             // The application is gone, or spoke out of turn: the window goes with it.
             platform::logLine("Veilvox: the set-up window closes: " + reason);
             status = 1;
             QApplication::exit(status);
         }});
    window = std::make_unique<setup::SetupWindow>(setup::SetupWindow::Hooks{
        [&](const std::string& json) { channel.send(FrameType::posted, json); },
        [&] { channel.send(FrameType::quit); },
        [&] {
            channel.send(FrameType::closed);
            channel.flush();
            QApplication::exit(status);
        }});
    // The window's bar has the application's menus; About, Settings and Quit are the
    // application's to do.
    app::MainMenu menu([&] { channel.send(FrameType::menu, "about"); },
                       [&] { channel.send(FrameType::menu, "settings"); },
                       [&] { channel.send(FrameType::quit); });
    window->show();
    if (QWidget* frame = window->frame()) {
        menu.attachTo(frame);
        app::fitOnScreen(frame);
    }
    const int end = QApplication::exec();
    window.reset();
    return end;
}
