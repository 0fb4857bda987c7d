#include "app/shell/DefaultInputGuard.h"

#include "app/control/DefaultInput.h"
#include "platform/Log.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/settings/FileSettingsStore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace vvx::shell {

namespace {

// The watcher reads the end of the application's life from this descriptor: the application
// holds the pipe's only write end, which closes with its process.
constexpr int lifelineFd = 3;

} // namespace

void startDefaultInputGuard(const std::filesystem::path& program) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        platform::logLine(std::string("Veilvox: the default-input watcher wasn't started: ") +
                          std::strerror(errno));
        return;
    }
    const std::string path = program.string();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        if (ends[0] == lifelineFd)
            fcntl(lifelineFd, F_SETFD, 0);
        else if (dup2(ends[0], lifelineFd) < 0)
            _exit(127);
        // No descriptor of the application stays open in the watcher: a held lock or socket
        // would outlive the application.
        close_range(lifelineFd + 1, ~0U, 0);
        // Its own session: a terminal's Ctrl-C that ends the application must not end the
        // watcher before it has looked.
        setsid();
        execl(path.c_str(), path.c_str(), defaultInputGuardSwitch, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        platform::logLine(std::string("Veilvox: the default-input watcher wasn't started: ") +
                          std::strerror(errno));
    }
    // ends[1] stays open, unused, for the life of the process.
}

int runDefaultInputGuard() {
    prctl(PR_SET_NAME, "veilvox-guard");
    // Hang-ups and interrupts of the session it came from are not the application's end.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    char byte;
    while (true) {
        const ssize_t got = read(lifelineFd, &byte, 1);
        if (got == 0) break;
        if (got < 0 && errno != EINTR) return 1;
    }
    platform::PulseAudioSystem audio;
    if (!audio.serverReachable()) return 0;
    platform::FileSettingsStore settings;
    control::recoverDefaultInput(audio, settings);
    return 0;
}

} // namespace vvx::shell
