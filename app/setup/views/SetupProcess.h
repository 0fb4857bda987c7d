#pragma once
// The application's side of the set-up process: the set-up page runs in a short-lived process
// of its own, because the web engine's helper processes and state live as long as the process
// that started the engine. This starts that process, relays frames to and from it over a
// socket pair, and reports its end however it came: a window closed, a crash, a kill, a broken
// frame. An unexpected end is logged and told to the user. Nothing here waits for the process.

#include "app/setup/SetupFrames.h"
#include "app/setup/views/FrameChannel.h"

#include <QPointer>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

namespace vvx::setup {

// The descriptor on which the set-up process finds its end of the socket.
inline constexpr int kSetupSocketFd = 3;

class SetupProcess {
  public:
    struct Hooks {
        std::function<void(const std::string& json)> posted;
        std::function<void()> quit;
        std::function<void(const std::string& item)> menu;
        // The process is gone; `unexpectedly` unless its window said first that it closed.
        std::function<void(bool unexpectedly)> ended;
    };

    // Starts command (the program, then its arguments) with its end of the socket as
    // kSetupSocketFd; it ends when that socket closes or this process dies.
    SetupProcess(const QStringList& command, Hooks hooks);
    // A process still running is told to close and left to end by itself (killed if it hasn't
    // within a few seconds); no hook runs after this.
    ~SetupProcess();
    SetupProcess(const SetupProcess&) = delete;
    SetupProcess& operator=(const SetupProcess&) = delete;

    void send(FrameType type, std::string_view payload = {});

  private:
    void frame(const Frame& frame);
    void channelEnded(const std::string& reason);
    void finished(const QString& how);
    void notStarted(const QString& program, const QString& reason);

    Hooks hooks_;
    std::unique_ptr<FrameChannel> channel_;
    QPointer<QProcess> process_;
    bool windowClosed_ = false;
    bool reported_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vvx::setup
