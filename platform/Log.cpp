#include "platform/Log.h"

#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vvx::platform {
namespace {

struct LogState {
    std::mutex mutex;
    int captures = 0;
    std::vector<std::string> captured;
    bool opened = false;
    bool toStderr = false;
};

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

} // namespace

void logLine(std::string_view text) {
    const std::string line = escapedControls(text);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.opened) {
        openlog("veilvox", LOG_PID, LOG_USER);
        s.opened = true;
        s.toStderr = isatty(STDERR_FILENO) || !syslogListens();
    }
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (s.toStderr) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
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
