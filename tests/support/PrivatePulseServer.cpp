/*
 * Starts a PulseAudio daemon confined to a folder made by mkdtemp. It writes server.pa from the
 * template, with @DIR@ replaced by that folder, then polls the native socket until it accepts
 * connections. clientEnvironment points clients at that socket and private folders, and keeps them
 * off any session bus. restart kills the daemon and launches it again in the same folder, so the
 * address stays the same. The microphone pipe is opened on first write and closed on restart and
 * on destruction.
 */
#include "tests/support/PrivatePulseServer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VVX_PULSE_SCRIPT
#error "VVX_PULSE_SCRIPT must name private-pulse.pa"
#endif

namespace vvx::testing {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so text that contains from is not replaced
    // again: "@DIR@/a @DIR@" becomes "X/a X" for to "X".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Connects and disconnects at once only to learn whether the socket listens. Any failure,
// including a socket file that does not exist yet, gives false.
bool accepts(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the zeroed last byte as the terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

PrivatePulseServer::PrivatePulseServer() {
    // A server killed mid-write must fail the write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vvx-pulse-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("PrivatePulseServer: no private folder");
    dir_ = pattern;
    address_ = "unix:" + dir_ + "/native";
    std::filesystem::create_directories(dir_ + "/state");
    const std::string script = dir_ + "/server.pa";
    // The template's path comes from VVX_PULSE_SCRIPT, which the #error above requires at build
    // time.
    std::ofstream(script) << replaceAll(readFile(VVX_PULSE_SCRIPT), "@DIR@", dir_);
    // A throwing constructor runs no destructor, so the folder is removed here before the
    // exception is passed on.
    try {
        launch();
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
}

void PrivatePulseServer::launch() {
    const std::string script = dir_ + "/server.pa";
    auto environment = clientEnvironment();
    // The daemon gets the private HOME, runtime and state folders, but not the server string meant
    // for clients.
    environment.erase("PULSE_SERVER");
    // High priority and real-time scheduling where the system allows them, as a desktop
    // session's server has: other work on the machine must not starve the devices' clocks.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=no",
                                 "--use-pid-file=no", "--disallow-exit", "--exit-idle-time=-1",
                                 "--disable-shm=yes", "--realtime=yes", "--high-priority=yes",
                                 "--no-cpu-limit", "--log-target=stderr", "--log-level=notice",
                                 "-F", script},
        environment, dir_ + "/server.log");

    // Polls every 20 ms for up to 60 s. It gives up early once the process has exited, and reads
    // the log before releasing the child so the exception can carry it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepts(dir_ + "/native")) {
        if (!daemon_->running() || std::chrono::steady_clock::now() >= deadline) {
            const std::string text = log();
            daemon_.reset();
            throw std::runtime_error("private audio server did not start:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The steps go in this order: kill, drop the old pipe's descriptor, remove the pipe file, then
// launch. Clearing micFd_ makes the next write open the new server's pipe.
void PrivatePulseServer::restart() {
    kill();
    if (micFd_ >= 0) ::close(micFd_);
    micFd_ = -1;
    // A killed server leaves the microphone's pipe behind, and the pipe source makes its own:
    // without this the restarted server has no microphone.
    std::error_code ignored;
    std::filesystem::remove(dir_ + "/microphone", ignored);
    launch();
}

// The descriptor and the daemon are ended before the folder is removed; removal errors are ignored
// so the destructor never throws.
PrivatePulseServer::~PrivatePulseServer() {
    if (micFd_ >= 0) ::close(micFd_);
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::map<std::string, std::string> PrivatePulseServer::clientEnvironment() const {
    return {{"PULSE_SERVER", address_},
            {"HOME", dir_},
            {"XDG_RUNTIME_DIR", dir_},
            {"XDG_CONFIG_HOME", dir_ + "/config"},
            {"PULSE_RUNTIME_PATH", dir_},
            {"PULSE_STATE_PATH", dir_ + "/state"},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

std::string PrivatePulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // A nonzero exit status throws with the status and pactl's output; otherwise the output is
    // returned.
    const auto result = runCommand(argv, clientEnvironment());
    if (result.status != 0)
        throw std::runtime_error("pactl failed (" + std::to_string(result.status) +
                                 "): " + result.output);
    return result.output;
}

void PrivatePulseServer::writeMicrophone(const std::vector<float>& samples) {
    // Opened lazily. Opening a FIFO for writing without O_NONBLOCK waits until the server has it
    // open for reading.
    if (micFd_ < 0) micFd_ = ::open((dir_ + "/microphone").c_str(), O_WRONLY | O_CLOEXEC);
    if (micFd_ < 0) throw std::runtime_error("cannot open the microphone pipe");
    const char* bytes = reinterpret_cast<const char*>(samples.data());
    // Partial writes continue where they stopped: 240 floats are 960 bytes, and a 512-byte write
    // leaves 448.
    std::size_t left = samples.size() * sizeof(float);
    while (left > 0) {
        const ssize_t n = ::write(micFd_, bytes, left);
        // Interrupted writes are retried. Any other error or a zero write throws; with SIGPIPE
        // ignored, a vanished reader shows up here as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("writing the microphone pipe failed");
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
}

void PrivatePulseServer::kill() {
    if (daemon_) daemon_->kill();
}

std::string PrivatePulseServer::log() const {
    return readFile(dir_ + "/server.log");
}

int PrivatePulseServer::pid() const {
    // Also -1 after a failed launch, which releases daemon_.
    return daemon_ ? daemon_->pid() : -1;
}

} // namespace vvx::testing
