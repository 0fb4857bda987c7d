#include "platform/Log.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vvx::platform {
namespace {

struct LogState {
    std::mutex mutex;
    int captures = 0;
    std::vector<std::string> captured;
    bool opened = false;
    pid_t decidedIn = 0; // a forked child has its own stderr: it decides afresh
    bool toStderr = false;
    int file = -1; // the log file, where a terminal would get the lines and no syslog takes them
};

// A log file grows across starts up to this size, then starts afresh.
constexpr off_t kLogFileLimit = 1 << 20;

// Whether a syslog daemon listens where syslog() sends: without one, its lines vanish.
bool syslogListens() {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    constexpr char path[] = "/dev/log";
    std::copy(path, path + sizeof path, address.sun_path);
    bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!listens) {
        // The journal's socket is a stream socket on some systems.
        ::close(fd);
        const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (stream < 0) return false;
        listens =
            ::connect(stream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(stream);
        return listens;
    }
    ::close(fd);
    return listens;
}

// Lines often carry text from outside (a feed's version, a server's error, the stick's own
// lines): a line feed there would forge a line of its own, an escape sequence would drive the
// terminal that shows the log. Control characters are written as escapes instead.
std::string escapedControls(std::string_view line) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

LogState& state() {
    static LogState s;
    return s;
}

// $XDG_STATE_HOME/veilvox/veilvox.log (~/.local/state by default), opened for appending; -1
// when it can't be.
int openLogFile(std::string& path) {
    const std::filesystem::path state = stateHome();
    if (state.empty()) return -1;
    const std::filesystem::path folder = state / "veilvox";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    path = (folder / "veilvox.log").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > kLogFileLimit) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Where the lines go besides syslog. Services and pipes get every line on stderr where no syslog
// takes them. A terminal gets one line a start, saying where the others are: its user is not
// reading a log, and lines about the network or the desktop's services would bury what they
// typed.
void chooseDestination(LogState& s) {
    const bool listens = syslogListens();
    if (!isatty(STDERR_FILENO)) {
        s.toStderr = !listens;
        return;
    }
    std::string where = "the system log (journalctl -t veilvox)";
    if (!listens) {
        std::string path;
        s.file = openLogFile(path);
        if (s.file < 0) {
            s.toStderr = true; // nowhere else to keep them
            return;
        }
        where = path;
    }
    std::fprintf(stderr, "Veilvox: messages are in %s\n", where.c_str());
}

} // namespace

void logLine(std::string_view text) {
    const std::string line = escapedControls(text);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.opened) {
        openlog("veilvox", LOG_PID, LOG_USER);
        s.opened = true;
    }
    if (s.decidedIn != ::getpid()) {
        s.decidedIn = ::getpid();
        s.toStderr = false;
        s.file = -1; // a parent's descriptor stays the parent's
        chooseDestination(s);
    }
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (s.toStderr) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (s.file >= 0) {
        const std::string ended = line + '\n';
        // A full disk loses the line; the log never stops the caller.
        [[maybe_unused]] const ssize_t written = ::write(s.file, ended.data(), ended.size());
    }
    if (s.captures > 0) s.captured.emplace_back(line);
}

LogCapture::LogCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.captures++ == 0) s.captured.clear();
}

LogCapture::~LogCapture() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    --s.captures;
}

std::vector<std::string> LogCapture::lines() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

bool LogCapture::contains(std::string_view fragment) const {
    for (const auto& l : lines())
        if (l.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace vvx::platform
