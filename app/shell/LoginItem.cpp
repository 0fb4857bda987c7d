#include "app/shell/LoginItem.h"

#include "platform/AtomicFile.h"

#include <cstdlib>
#include <fstream>

namespace vvx::shell {
namespace {

// Exec takes one quoted argument: inside the quotes ", `, $ and \ are escaped, and the value as
// a whole escapes \ again; % is doubled for the field codes.
std::string execArgument(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    return value;
}

} // namespace

AutostartEntry::AutostartEntry(std::filesystem::path entry, std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

std::filesystem::path AutostartEntry::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "") / ".config";
    }
    return base / "autostart" / "veilvox.desktop";
}

bool AutostartEntry::enabled() const {
    std::ifstream in(entry_);
    if (!in) return false;
    for (std::string line; std::getline(in, line);)
        if (line == "Hidden=true") return false;
    return true;
}

std::string AutostartEntry::text() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Veilvox\n"
           "Comment=Keeps speech recognition out of your microphone\n"
           "Exec=" +
           execArgument(program_.string()) +
           "\n"
           "Icon=veilvox\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> AutostartEntry::setEnabled(bool on) {
    if (on && program_.string().find_first_of("\r\n") != std::string::npos)
        return "the program's path can't be written into an autostart entry";
    try {
        if (on)
            platform::writeFileAtomically(entry_, text());
        else
            std::filesystem::remove(entry_);
    } catch (const std::filesystem::filesystem_error& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace vvx::shell
