#pragma once
// The system log. Callers write whole lines with their own prefix ("Veilvox: ",
// "ProtectEngine: ", "LiveProtection: "); lines go to syslog (the journal). Where no syslog
// socket takes them (a container, a minimal system) they go to stderr, or, when stderr is a
// terminal, to $XDG_STATE_HOME/veilvox/veilvox.log, so that no line is ever lost. A terminal
// gets one line a start at most: where the messages are. Control characters in a line (text
// from outside may hold them) are written as escapes ("\n", "\x1b"), so one call is always one
// line. Never call from a real-time audio callback.

#include <string>
#include <string_view>
#include <vector>

namespace vvx::platform {

void logLine(std::string_view line);

// Collects every line logged while it exists (any thread), for tests. Lines still go to syslog.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
};

} // namespace vvx::platform
