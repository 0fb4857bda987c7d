#include "app/setup/views/SetupProcess.h"

#include "app/qtkit/Notices.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vvx::setup {
namespace {

// How long a process that was told to close, or whose window closed, may take to end.
constexpr int kEndingMs = 10000;

void log(const std::string& line) {
    platform::logLine("Veilvox: set-up window: " + line);
}

} // namespace

SetupProcess::SetupProcess(const QStringList& command, Hooks hooks) : hooks_(std::move(hooks)) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        // Told from the loop, as every other end: the caller has its process only after this.
        QTimer::singleShot(0, qApp,
                           [this, alive = std::weak_ptr<bool>(alive_), program = command.value(0),
                            reason = QString::fromLocal8Bit(std::strerror(errno))] {
                               if (!alive.expired()) notStarted(program, reason);
                           });
        return;
    }
    channel_ = std::make_unique<FrameChannel>(
        ends[0],
        std::initializer_list<FrameType>{FrameType::posted, FrameType::quit, FrameType::closed,
                                         FrameType::menu},
        FrameChannel::Hooks{[this](const Frame& f) { frame(f); },
                            [this](const std::string& reason) { channelEnded(reason); }});
    // Owned by the application object: a process still ending when its window is long gone is
    // deleted once it ended, or with the application.
    process_ = new QProcess(qApp);
    process_->setProgram(command.value(0));
    process_->setArguments(command.mid(1));
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->setInputChannelMode(QProcess::ForwardedInputChannel);
    const int theirs = ends[1];
    const pid_t parent = ::getpid();
    process_->setChildProcessModifier([theirs, parent] {
        // Between fork and exec: system calls only.
        if (theirs == kSetupSocketFd)
            ::fcntl(theirs, F_SETFD, 0);
        else if (::dup2(theirs, kSetupSocketFd) < 0)
            ::_exit(127);
        // A stuck page process ends with the application too, not only when it reads the
        // socket's end.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
    });
    QObject::connect(process_, &QProcess::finished, process_,
                     [this](int code, QProcess::ExitStatus status) {
                         finished(status == QProcess::CrashExit
                                      ? QStringLiteral("it crashed or was killed")
                                      : QStringLiteral("it ended with status %1").arg(code));
                     });
    QObject::connect(process_, &QProcess::errorOccurred, process_,
                     [this, program = command.value(0)](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             notStarted(program, process_->errorString());
                     });
    process_->start();
    ::close(theirs);
}

SetupProcess::~SetupProcess() {
    alive_.reset();
    hooks_ = {};
    if (!process_) return;
    process_->disconnect();
    if (process_->state() == QProcess::NotRunning) {
        process_->deleteLater();
        return;
    }
    if (channel_ && channel_->isOpen()) channel_->send(FrameType::close);
    // Closing the socket closes the window too, should the frame not have got there.
    channel_.reset();
    QProcess* ending = process_;
    QObject::connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
    QTimer::singleShot(kEndingMs, ending, [ending] { ending->kill(); });
}

void SetupProcess::send(FrameType type, std::string_view payload) {
    if (channel_) channel_->send(type, payload);
}

void SetupProcess::frame(const Frame& frame) {
    switch (frame.type) {
    case FrameType::posted:
        if (hooks_.posted) hooks_.posted(frame.payload);
        return;
    case FrameType::quit:
        if (hooks_.quit) hooks_.quit();
        return;
    case FrameType::menu:
        if (hooks_.menu) hooks_.menu(frame.payload);
        return;
    case FrameType::closed:
        windowClosed_ = true;
        // The process ends by itself next; one that lingers is ended.
        if (process_) QTimer::singleShot(kEndingMs, process_, [p = process_] { p->kill(); });
        return;
    default:
        return; // the reader takes only the types above
    }
}

void SetupProcess::channelEnded(const std::string& reason) {
    if (windowClosed_) return;
    log("its process is ended: " + reason);
    if (process_) process_->kill();
}

// A program that isn't there or can't run won't the next time either: the user is told what to
// mend, not to try again.
void SetupProcess::notStarted(const QString& program, const QString& reason) {
    if (reported_) return;
    reported_ = true;
    channel_.reset();
    log("its program " + program.toStdString() + " couldn't start: " + reason.toStdString());
    app::showProblem(QStringLiteral("Set-up couldn’t open"),
                     QStringLiteral("Veilvox’s set-up program couldn’t start (%1). Install "
                                    "Veilvox again to mend it.")
                         .arg(reason));
    if (hooks_.ended) hooks_.ended(true);
}

void SetupProcess::finished(const QString& how) {
    if (reported_) return;
    reported_ = true;
    channel_.reset();
    const bool unexpectedly = !windowClosed_;
    if (unexpectedly) {
        log("closed unexpectedly: " + how.toStdString());
        app::showProblem(
            QStringLiteral("Set-up closed unexpectedly"),
            QStringLiteral("Nothing you chose so far is lost. To go on, open set-up again from "
                           "Settings › Audio › “Run Setup Again…”."));
    }
    if (hooks_.ended) hooks_.ended(unexpectedly);
}

} // namespace vvx::setup
