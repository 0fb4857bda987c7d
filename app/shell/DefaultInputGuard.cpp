#include "app/shell/DefaultInputGuard.h"

#include "app/control/DefaultInput.h"
#include "platform/Log.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/settings/FileSettingsStore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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
    std::string path = program.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy has no close-on-exec, even when the read end already is the lifeline's number.
    posix_spawn_file_actions_adddup2(&actions, ends[0], lifelineFd);
    // No descriptor of the application stays open in the watcher: a held lock or socket would
    // outlive the application.
    posix_spawn_file_actions_addclosefrom_np(&actions, lifelineFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: a terminal's Ctrl-C that ends the application must not end the watcher
    // before it has looked.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {path.data(), const_cast<char*>(defaultInputGuardSwitch), nullptr};
    pid_t child = 0;
    // A program that can't run is an error here, its short-lived child already reaped.
    const int failed = posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    if (failed != 0) {
        close(ends[1]);
        platform::logLine("Veilvox: the default-input watcher wasn't started: " + path + ": " +
                          std::strerror(failed));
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
