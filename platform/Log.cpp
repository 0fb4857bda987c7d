#include "platform/Log.h"

#include <mutex>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace vvx::platform {
namespace {

struct LogState {
    std::mutex mutex;
    int captures = 0;
    std::vector<std::string> captured;
    bool opened = false;
};

LogState& state() {
    static LogState s;
    return s;
}

} // namespace

void logLine(std::string_view line) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.opened) {
        openlog("veilvox", LOG_PID, LOG_USER);
        s.opened = true;
    }
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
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
