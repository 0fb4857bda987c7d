/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of onQuit on the main loop through a pipe. The
 * constructor opens the pipe, watches its read end and installs the handler; the destructor
 * restores the default handlers before closing the pipe, so no handler runs against closed ends.
 */
#include "app/shell/views/QuitSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vvx::app {

namespace {

// At file scope so the handler can reach it; -1 while no pipe is open.
int pipeEnds[2] = {-1, -1};

extern "C" void onSignal(int) {
    const char byte = 1;
    // Async-signal-safe: a full pipe already holds a pending quit.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    // If the pipe can't be made, no handler is installed and the signals keep their default
    // action.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Draining every pending byte means several signals that arrive together give one call of
        // onQuit.
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        if (onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart instead of failing.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    notifier_.reset();
    for (int& end : pipeEnds) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

} // namespace vvx::app
