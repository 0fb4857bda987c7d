/*
 * Builds and edits the desktop entries behind open at login and the launcher. Both entries come
 * from one line list, so writtenByUs can tell an untouched entry from an edited one by comparing
 * it with that list while accepting any quoted Exec line. The public functions combine that test,
 * the read's outcome and whether the path is a link to decide whether to write the entry whole,
 * switch its keys, remove it or leave it alone. They return a reason when they can't act.
 */
#include "app/shell/LoginItem.h"

#include "app/shell/FeedbackPane.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/UserFolders.h"

#include <array>
#include <sstream>
#include <vector>

namespace vvx::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGroup = "[Desktop Entry]";
constexpr const char* kHidden = "Hidden";
constexpr const char* kAutostartEnabled = "X-GNOME-Autostart-enabled";

// Exec takes one quoted argument: inside the quotes ", `, $ and \ are escaped, and the value as
// a whole escapes \ again; % is doubled for the field codes.
std::string execArgument(const std::string& program) {
    // For /opt/v$1 the quoting gives "/opt/v\$1", and doubling the backslash again gives
    // "/opt/v\\$1" in the file; any % becomes %%.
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

std::vector<std::string> entryLines(const std::string& exec, bool autostart) {
    std::vector<std::string> lines = {
        kGroup,          "Type=Application",
        "Name=Veilvox",  "Comment=Keeps speech recognition out of your microphone",
        "Exec=" + exec,  "Icon=veilvox",
        "Terminal=false"};
    // The autostart form has one more line than the launcher form, so the two never match each
    // other.
    if (autostart) lines.push_back(std::string(kAutostartEnabled) + "=true");
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

std::string desktopEntry(const fs::path& program, bool autostart) {
    return joined(entryLines(execArgument(program.string()), autostart));
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether text is an entry as Veilvox writes it, for whatever program: one the user has not
// changed, which Veilvox may replace or remove.
bool writtenByUs(const std::string& text, bool autostart) {
    const auto lines = splitLines(text);
    const auto ours = entryLines("", autostart);
    // A missing final newline or a different line count already marks the text as edited.
    if (text.empty() || text.back() != '\n' || lines.size() != ours.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (ours[i] == "Exec=") {
            // Any line of the form Exec="…" passes, so an entry naming another program still
            // counts as ours; 7 is the length of Exec="".
            if (lines[i].size() < 7 || lines[i].rfind("Exec=\"", 0) != 0 || lines[i].back() != '"')
                return false;
        } else if (lines[i] != ours[i]) {
            return false;
        }
    }
    return true;
}

// The key of a "key=value" line of the main group, trimmed; empty for any other line.
std::string keyOf(const std::string& line) {
    const auto equals = line.find('=');
    // "  Hidden = true" yields "Hidden"; a line with no '=' yields an empty key, which matches
    // neither switch key.
    return equals == std::string::npos ? "" : trimmedText(line.substr(0, equals));
}

bool turnedOff(const std::string& text) {
    bool inGroup = false;
    for (const auto& line : splitLines(text)) {
        // Each header decides whether the lines after it belong to the main group; lines before
        // any header are outside it.
        if (!line.empty() && line[0] == '[') inGroup = line == kGroup;
        if (!inGroup) continue;
        const auto key = keyOf(line);
        // With no '=', npos + 1 wraps to 0 and the value is the whole line, but its empty key
        // can't match.
        const auto value = trimmedText(line.substr(line.find('=') + 1));
        // The first turning-off line decides; a later line with the opposite value doesn't undo
        // it.
        if ((key == kHidden && value == "true") || (key == kAutostartEnabled && value == "false"))
            return true;
    }
    return false;
}

// The user's entry with only its on/off keys set; every other line stays as it was.
std::string withSwitch(const std::string& text, bool on) {
    const std::array<std::pair<std::string, std::string>, 2> keys = {
        {{kHidden, on ? "false" : "true"}, {kAutostartEnabled, on ? "true" : "false"}}};
    std::array<bool, 2> set = {false, false};
    std::vector<std::string> out;
    bool inGroup = false;
    const auto addMissing = [&] {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!set[i]) out.push_back(keys[i].first + "=" + keys[i].second);
        set = {true, true};
    };
    for (const auto& line : splitLines(text)) {
        if (!line.empty() && line[0] == '[') {
            // Missing keys go at the end of the main group, just before the next header, or at the
            // end of the text when the group comes last. A text with no main group gets none.
            if (inGroup) addMissing();
            inGroup = line == kGroup;
        }
        std::string kept = line;
        // Every occurrence of a switch key in the group is rewritten, not only the first.
        for (std::size_t i = 0; inGroup && i < keys.size(); ++i)
            if (keyOf(line) == keys[i].first) {
                kept = keys[i].first + "=" + keys[i].second;
                set[i] = true;
            }
        out.push_back(kept);
    }
    if (inGroup) addMissing();
    return joined(out);
}

std::optional<std::string> unwritable(const fs::path& program) {
    // A line break in the path would split the Exec line across lines.
    if (program.string().find_first_of("\r\n") != std::string::npos)
        return "the program's path can't be written into a desktop entry";
    return std::nullopt;
}

bool isLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

std::string leftAlone(const fs::path& path, const std::string& why) {
    return path.string() + " " + why + ", so Veilvox leaves it as it is";
}

std::optional<std::string> writeFile(const fs::path& path, const std::string& text) {
    try {
        platform::writeFileAtomically(path, text);
    } catch (const fs::filesystem_error& error) {
        return error.what();
    }
    return std::nullopt;
}

std::optional<std::string> removeFile(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return path.string() + " can't be removed: " + error.message();
    return std::nullopt;
}

} // namespace

AutostartEntry::AutostartEntry(fs::path entry, fs::path program)
    : entry_(std::move(entry)), program_(std::move(program)) {}

fs::path AutostartEntry::defaultPath() {
    return platform::configHome() / "autostart" / "veilvox.desktop";
}

bool AutostartEntry::enabled() const {
    const auto file = platform::readRegularFile(entry_);
    // An absent entry, or one that can't be read, counts as off.
    return file.outcome == platform::FileRead::Outcome::read && !turnedOff(file.text);
}

std::string AutostartEntry::text() const {
    return desktopEntry(program_, true);
}

std::optional<std::string> AutostartEntry::setEnabled(bool on) {
    // Turning off writes no Exec line, so only turning on checks the path.
    if (on)
        if (auto reason = unwritable(program_)) return reason;
    // A link is the user's own arrangement: written through, it could put a file anywhere.
    const bool link = isLink(entry_);
    const auto file = platform::readRegularFile(entry_);
    using Outcome = platform::FileRead::Outcome;
    if (file.outcome == Outcome::failed) return leftAlone(entry_, "can't be read: " + file.reason);
    if (file.outcome == Outcome::absent) {
        // Off with no entry is already done; on writes a fresh entry unless a link to a missing
        // file stands there.
        if (!on) return std::nullopt;
        return link ? leftAlone(entry_, "is a link to a missing file") : writeFile(entry_, text());
    }
    // An untouched entry is replaced whole when on, which also updates an old program path, and
    // removed when off.
    if (!link && writtenByUs(file.text, true))
        return on ? writeFile(entry_, text()) : removeFile(entry_);
    // An edited entry already in the asked state stays as it is: turnedOff false with on true
    // means it is already on.
    if (turnedOff(file.text) != on) return std::nullopt;
    if (link) return leftAlone(entry_, "is a link to your own start-up entry");
    // Only the two on/off keys change; the user's other lines stay.
    return writeFile(entry_, withSwitch(file.text, on));
}

fs::path thisProgram() {
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    // Falls back to the bare name when /proc/self/exe can't be read.
    return error ? fs::path("veilvox") : program;
}

fs::path launcherEntryPath() {
    return platform::dataHome() / "applications" / "veilvox.desktop";
}

std::optional<std::string> writeLauncherEntry(const fs::path& entry, const fs::path& program) {
    if (auto reason = unwritable(program)) return reason;
    // A link is skipped with no reason returned.
    if (isLink(entry)) return std::nullopt;
    const auto file = platform::readRegularFile(entry);
    using Outcome = platform::FileRead::Outcome;
    if (file.outcome == Outcome::failed) return leftAlone(entry, "can't be read: " + file.reason);
    const std::string text = desktopEntry(program, false);
    // An identical entry needs no write and an edited one is the user's. Only an absent entry, or
    // an untouched one naming another program, is written.
    if (file.outcome == Outcome::read && (file.text == text || !writtenByUs(file.text, false)))
        return std::nullopt;
    return writeFile(entry, text);
}

std::optional<std::string> removeLauncherEntry(const fs::path& entry) {
    const auto file = platform::readRegularFile(entry);
    if (file.outcome == platform::FileRead::Outcome::absent) return std::nullopt;
    if (file.outcome == platform::FileRead::Outcome::failed)
        return leftAlone(entry, "can't be read: " + file.reason);
    // A link or an edited entry is kept and reports no failure.
    if (isLink(entry) || !writtenByUs(file.text, false)) return std::nullopt;
    return removeFile(entry);
}

} // namespace vvx::shell
