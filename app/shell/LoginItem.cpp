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

std::string desktopEntry(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Veilvox\n"
           "Comment=Keeps speech recognition out of your microphone\n"
           "Exec=" +
           execArgument(program.string()) +
           "\n"
           "Icon=veilvox\n"
           "Terminal=false\n";
}

std::optional<std::string> unwritable(const std::filesystem::path& program) {
    if (program.string().find_first_of("\r\n") != std::string::npos)
        return "the program's path can't be written into a desktop entry";
    return std::nullopt;
}

std::filesystem::path underEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / fallback;
}

} // namespace

AutostartEntry::AutostartEntry(std::filesystem::path entry, std::filesystem::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

std::filesystem::path AutostartEntry::defaultPath() {
    return underEnvironment("XDG_CONFIG_HOME", ".config") / "autostart" / "veilvox.desktop";
}

bool AutostartEntry::enabled() const {
    std::ifstream in(entry_);
    if (!in) return false;
    for (std::string line; std::getline(in, line);)
        if (line == "Hidden=true") return false;
    return true;
}

std::string AutostartEntry::text() const {
    return desktopEntry(program_) + "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> AutostartEntry::setEnabled(bool on) {
    if (on)
        if (auto reason = unwritable(program_)) return reason;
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

std::filesystem::path thisProgram() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("veilvox") : program;
}

std::filesystem::path launcherEntryPath() {
    return underEnvironment("XDG_DATA_HOME", ".local/share") / "applications" / "veilvox.desktop";
}

std::optional<std::string> writeLauncherEntry(const std::filesystem::path& entry,
                                              const std::filesystem::path& program) {
    if (auto reason = unwritable(program)) return reason;
    const std::string text = desktopEntry(program);
    std::ifstream in(entry);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return std::nullopt;
    try {
        platform::writeFileAtomically(entry, text);
    } catch (const std::filesystem::filesystem_error& error) {
        return error.what();
    }
    return std::nullopt;
}

} // namespace vvx::shell
