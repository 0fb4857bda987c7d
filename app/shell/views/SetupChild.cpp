#include "app/shell/views/SetupChild.h"

#include "app/qtkit/AppStyle.h"
#include "app/setup/views/FrameChannel.h"
#include "app/setup/views/SetupProcess.h"
#include "app/setup/views/SetupWindow.h"
#include "app/shell/views/LockIcon.h"
#include "app/shell/views/MainMenu.h"
#include "app/shell/views/WindowFit.h"
#include "platform/Log.h"

#include <QApplication>

#include <sys/prctl.h>

namespace vvx::app {

int runSetupWindow(int argc, char* argv[]) {
    using setup::FrameType;
    ::prctl(PR_SET_NAME, "veilvox-setup");
    // The web engine shares its drawing contexts with the window's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veilvox"));
    QGuiApplication::setDesktopFileName(QStringLiteral("veilvox"));
    applyAppStyle(application);
    QApplication::setWindowIcon(appIcon());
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
    MainMenu menu([&] { channel.send(FrameType::menu, "about"); },
                  [&] { channel.send(FrameType::menu, "settings"); },
                  [&] { channel.send(FrameType::quit); });
    window->show();
    if (QWidget* frame = window->frame()) {
        menu.attachTo(frame);
        fitOnScreen(frame);
    }
    const int end = QApplication::exec();
    window.reset();
    return end;
}

} // namespace vvx::app
