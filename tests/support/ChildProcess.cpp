/*
 * Starts a test's child process with fork and execvpe, learns whether it started through a
 * close-on-exec pipe, and tracks it by pid until it is reaped. The constructor builds the argument
 * and environment arrays before forking, so the child only has to make system calls. reap is the
 * one place that clears pid_, and running, wait, stop and kill all go through it. runCommand wraps
 * a ChildProcess writing to a temporary file, waits, lets the destructor stop it, then reads the
 * file back.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vvx::testing {
namespace {

// Keeps each inherited entry whose name extra does not override, then appends extra as name=value;
// with PATH=/bin inherited and extra {PATH: /x}, only PATH=/x remains.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        if (!extra.contains(name)) out.push_back(text);
    }
    for (const auto& [name, value] : extra)
        out.push_back(name + "=" + value);
    return out;
}

// Pointers into the strings' buffers, null-terminated as exec expects; they stay valid only while
// texts lives unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment,
                           const std::string& outputPath) {
    if (argv.empty()) throw std::runtime_error("ChildProcess: empty command");
    // Copied so that data() gives writable char* buffers that outlive the fork.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(environment);
    // Built before fork because the child, possibly one of many threads' copy, must not allocate.
    auto argp = pointers(args);
    auto envp = pointers(env);
    // The child reports a failure to start as its errno on this pipe; a successful exec closes
    // it empty.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    // Taken before fork so the child can tell whether it was already reparented.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on: the test process may have other threads.
        // The child must end with the test process however that ends (an owner never
        // destroyed, an exit without unwinding, a crash, a kill on timeout); the check after
        // the request covers a parent that ended before it was made.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A different parent means the test process ended before the death signal was requested.
        if (::getppid() != parent) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        // stdout and stderr share this one appending descriptor, so their writes interleave rather
        // than overwrite.
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0 && out >= 0 && ::dup2(in, STDIN_FILENO) >= 0 &&
            ::dup2(out, STDOUT_FILENO) >= 0 && ::dup2(out, STDERR_FILENO) >= 0) {
            // A descriptor that opened as 0, 1 or 2 is now one of the standard streams and must
            // stay open.
            if (in > STDERR_FILENO) ::close(in);
            if (out > STDERR_FILENO) ::close(out);
            ::execvpe(argp[0], argp.data(), envp.data());
        }
        // Reached only when opening, dup2 or execvpe failed; errno goes to the parent.
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // The parent closed its write end first, so read ends with 0 when exec closes the child's
    // copy, or with the child's errno; EINTR retries.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The child exits 127 right after writing, so the blocking reap is short; a throwing
    // constructor gets no destructor call, so reaping here leaves no zombie.
    if (got > 0) {
        reap(true);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

// True once no child is tracked: waitpid returned our pid (status_ filled) or ECHILD; a
// non-blocking call on a running child returns 0, giving false.
bool ChildProcess::reap(bool block) {
    if (pid_ <= 0) return true;
    const pid_t result = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

bool ChildProcess::running() {
    return !reap(false);
}

// Polls every 10 ms so the timeout holds; a signal death is 128 plus its number, so SIGKILL gives
// 137.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A timeout leaves the child tracked, so it is killed and reaped.
    if (wait(grace) < 0) kill();
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::milliseconds timeout) {
    // mkstemp replaces the six X's in place and creates the file; it is closed because the child
    // opens it by path.
    char pattern[] = "/tmp/vvx-command-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("runCommand: no temporary file");
    ::close(fd);
    CommandResult result;
    {
        ChildProcess child(argv, environment, pattern);
        result.status = child.wait(timeout);
    }
    std::ifstream file(pattern);
    std::stringstream text;
    text << file.rdbuf();
    result.output = text.str();
    ::unlink(pattern);
    return result;
}

} // namespace vvx::testing
