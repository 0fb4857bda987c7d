// A stand-in for the set-up process, for the relay's tests: the same channel on the same
// descriptor, with no window. It first posts its process id, then answers each frame: a script
// comes back posted as it was, "raise" asks for the About item, the decline sheet is Quit at
// once, and "close" ends it as a closed window does. Its argument makes it misbehave:
// "garble" follows the id with bytes of no frame, "huge" with the header of an oversized frame;
// "die" is killed right after it; "deaf PATH" ignores "close" and, when the channel ends, writes
// that to PATH before it ends; or it acts as a user would: "finish" follows the id with a
// double click on the page's Finish.

#include "app/setup/views/FrameChannel.h"
#include "app/setup/views/SetupProcess.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

int main(int argc, char* argv[]) {
    using namespace vvx::setup;
    QCoreApplication application(argc, argv);
    const std::string_view mode = argc > 1 ? argv[1] : "";
    FrameChannel* channel = nullptr;
    FrameChannel own(
        kSetupSocketFd,
        {FrameType::evaluate, FrameType::close, FrameType::declineSheet, FrameType::raise},
        {[&](const Frame& frame) {
             switch (frame.type) {
             case FrameType::evaluate:
                 channel->send(FrameType::posted, frame.payload);
                 break;
             case FrameType::raise:
                 channel->send(FrameType::menu, "about");
                 break;
             case FrameType::declineSheet:
                 channel->send(FrameType::quit);
                 break;
             case FrameType::close:
                 if (mode == "deaf") break;
                 channel->send(FrameType::closed);
                 channel->flush();
                 QCoreApplication::exit(0);
                 break;
             default:
                 break;
             }
         },
         [&](const std::string& reason) {
             std::fprintf(stderr, "relay child: %s\n", reason.c_str());
             if (mode == "deaf" && argc > 2)
                 if (std::FILE* mark = std::fopen(argv[2], "w")) {
                     std::fputs("the channel ended", mark);
                     std::fclose(mark);
                 }
             QCoreApplication::exit(1);
         }});
    channel = &own;
    own.send(FrameType::posted, std::to_string(::getpid()));
    if (mode == "die") {
        own.flush();
        ::raise(SIGKILL);
    }
    if (mode == "finish")
        for (int click = 0; click < 2; ++click)
            own.send(FrameType::posted, R"({"action":"finish"})");
    if (mode == "garble") own.send(static_cast<FrameType>(200), "x");
    if (mode == "huge") {
        own.flush();
        const char header[] = {static_cast<char>(FrameType::posted), '\xff', '\xff', '\xff',
                               '\x7f'};
        if (::write(kSetupSocketFd, header, sizeof header) != sizeof header) return 2;
    }
    return QCoreApplication::exec();
}
