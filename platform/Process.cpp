/*
 * Starts a program with posix_spawnp, with standard input on /dev/null and standard output and
 * error on two pipes. It then polls both pipes until each reaches end of file or the deadline
 * passes, appending what each one yields to the result's output or error. On time-out the child is
 * killed. Once spawned, the child is always reaped with waitpid before returning.
 */
#include "platform/Process.h"

#include "platform/Clock.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vvx::platform {
namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // O_CLOEXEC keeps the original pipe descriptors out of the child; only the copies that dup2
    // places on descriptors 1 and 2 survive exec.
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeEnd(int which) {
        if (fds[which] >= 0) ::close(fds[which]);
        fds[which] = -1;
    }
};

ProcessResult notRun(std::string why) {
    ProcessResult result;
    result.error = std::move(why);
    return result;
}

} // namespace

ProcessResult SystemCommandRunner::run(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) {
    if (argv.empty()) return notRun("no program given");
    Pipe out, err;
    if (!out.open() || !err.open()) return notRun(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return notRun(argv[0] + ": " + std::strerror(spawned));
    // The parent closes its write ends so that reading reaches end of file once the child, then
    // the only writer, closes its copies.
    out.closeEnd(1);
    err.closeEnd(1);

    ProcessResult result;
    const std::int64_t deadline =
        monotonicNanos() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    std::array<pollfd, 2> fds{{{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.output, &result.error};
    bool timedOut = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const std::int64_t left = deadline - monotonicNanos();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // The time-out is rounded down to whole milliseconds plus one, so poll never wakes just
        // before the deadline and spins with a zero time-out; e.g. 2.5 ms left waits 3 ms.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left / 1'000'000 + 1));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Reached on end of file or on a read error other than EINTR. A negative fd makes
                // poll skip this entry, and the loop ends once both entries are negative.
                fds[i].fd = -1;
            }
        }
    }
    // The child is killed only on time-out; the waitpid loop below reaps it either way and retries
    // on EINTR.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        result.error = argv[0] + " did not finish in time";
        return result;
    }
    result.ran = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!result.ran && result.error.empty()) result.error = argv[0] + " was ended by a signal";
    return result;
}

} // namespace vvx::platform
