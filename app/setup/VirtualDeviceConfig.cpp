/*
 * Writes and removes a per-user sound-server fragment that loads two modules for the virtual
 * microphone. Under PipeWire the fragment goes into pipewire-pulse's drop-in folder and needs no
 * include. Under PulseAudio it must be included from the user's default.pa. That file is created
 * with an include of the system file when absent, or appended to when present. The fragment's
 * first line carries a version mark, which fragmentVersion reads back. compareVersions orders such
 * strings, comparing runs of digits by value.
 */
#include "app/setup/VirtualDeviceConfig.h"

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace vvx::setup {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kVersionMark = "# Veilvox virtual microphone, version ";
// The first line of a default.pa that Veilvox wrote itself, so removal can delete it whole.
constexpr std::string_view kOwnDefaultPa =
    "# Written by Veilvox: the system's configuration, then Veilvox's virtual microphone.";
// Written just above the appended include, so dropFromDefaultPa can delete both lines.
constexpr std::string_view kIncludeComment = "# Veilvox's virtual microphone";

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    // Errors are raised as std::filesystem::filesystem_error carrying the given errno value.
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A FIFO or a folder in place of a configuration file reads as none, without waiting.
std::optional<std::string> readFile(const fs::path& path) {
    auto file = platform::readRegularFile(path);
    // Every outcome other than a plain read gives nullopt. Callers use fs::exists to tell an
    // absent file from an unreadable one.
    if (file.outcome != platform::FileRead::Outcome::read) return std::nullopt;
    return std::move(file.text);
}

fs::path pulseDefaultPa(const ConfigFolders& folders) {
    return folders.pulse / "default.pa";
}

std::string includeLine(const fs::path& fragment) {
    return ".include " + fragment.string();
}

// The user's default.pa replaces the system's, so it must include the system's first; an
// existing one of the user's own keeps everything and gains our include at its end.
void includeFromDefaultPa(const ConfigFolders& folders, const fs::path& fragment) {
    const fs::path defaultPa = pulseDefaultPa(folders);
    const std::string include = includeLine(fragment);
    const auto existing = readFile(defaultPa);
    if (!existing) {
        // An existing file that cannot be read raises EACCES rather than being replaced.
        if (fs::exists(defaultPa)) fail("cannot read", defaultPa, EACCES);
        platform::writeFileAtomically(defaultPa, std::string(kOwnDefaultPa) +
                                                     "\n.include /etc/pulse/default.pa\n" +
                                                     include + "\n");
        return;
    }
    // Matches the exact include line with its newline, so repeated calls leave the file untouched.
    if (existing->find(include + "\n") != std::string::npos) return;
    std::string text = *existing;
    // Makes the appended lines start on a fresh line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::string(kIncludeComment) + "\n" + include + "\n";
    platform::writeFileAtomically(defaultPa, text);
}

void dropFromDefaultPa(const ConfigFolders& folders, const fs::path& fragment) {
    const fs::path defaultPa = pulseDefaultPa(folders);
    const auto existing = readFile(defaultPa);
    if (!existing) return;
    // A file that begins with the own-file mark is deleted whole.
    if (existing->rfind(kOwnDefaultPa, 0) == 0) {
        fs::remove(defaultPa);
        return;
    }
    std::string text = *existing;
    // Removes the first whole-line match of each line. The file is rewritten only when something
    // changed.
    for (const std::string& line : {std::string(kIncludeComment), includeLine(fragment)}) {
        const auto at = text.find(line + "\n");
        if (at != std::string::npos) text.erase(at, line.size() + 1);
    }
    if (text != *existing) platform::writeFileAtomically(defaultPa, text);
}

} // namespace

ConfigFolders ConfigFolders::forUser() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to "/".
    const fs::path homeConfig = fs::path(home && *home ? home : "/") / ".config";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative $XDG_CONFIG_HOME is invalid and ignored.
    const fs::path configHome = xdg && *xdg == '/' ? fs::path(xdg) : homeConfig;
    // The PulseAudio folder always sits under HOME, while the PipeWire folder follows a valid
    // XDG_CONFIG_HOME.
    return {homeConfig / "pulse", configHome / "pipewire"};
}

fs::path fragmentPath(SoundServer server, const ConfigFolders& folders) {
    return server == SoundServer::pipeWire
               ? folders.pipeWire / "pipewire-pulse.conf.d" / "veilvox.conf"
               : folders.pulse / "veilvox.pa";
}

std::string fragmentText(SoundServer server, std::string_view version) {
    std::string text = std::string(kVersionMark) + std::string(version) + "\n";
    if (server == SoundServer::pipeWire) {
        text += "# Loaded by pipewire-pulse at every start; removed by Veilvox's uninstall.\n"
                "pulse.cmd = [\n";
        for (const auto& [module, args] :
             {std::pair{kFeedModule, kFeedModuleArgs}, std::pair{kMicModule, kMicModuleArgs}}) {
            text += "  { cmd = \"load-module\" args = \"" + std::string(module) + " " +
                    std::string(args) + "\" flags = [ \"nofail\" ] }\n";
        }
        text += "]\n";
    } else {
        // A failing line must never keep the user's sound server from starting.
        text += "# Included by the user's default.pa; removed by Veilvox's uninstall.\n.nofail\n";
        text +=
            "load-module " + std::string(kFeedModule) + " " + std::string(kFeedModuleArgs) + "\n";
        text += "load-module " + std::string(kMicModule) + " " + std::string(kMicModuleArgs) + "\n";
    }
    return text;
}

std::optional<std::string> fragmentVersion(const fs::path& fragment) {
    const auto text = readFile(fragment);
    if (!text) return std::nullopt;
    // Only the first line counts; text without a newline is taken whole.
    const std::string line = text->substr(0, text->find('\n'));
    if (line.rfind(kVersionMark, 0) != 0) return std::nullopt;
    std::string version = line.substr(kVersionMark.size());
    // A mark with nothing after it gives no version.
    if (version.empty()) return std::nullopt;
    return version;
}

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Compare runs of digits by value: skip leading zeros, then length, then digits.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            // The longer run of significant digits is larger, so "1.10" orders after "1.9".
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            // Any other pair is compared by character code, such as a digit against a letter, or
            // "1a" against "1b".
            if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            ++i;
            ++j;
        }
    }
    // When one string is a prefix of the other, the shorter orders first, so "1" comes before
    // "1.0".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

void writeFragment(SoundServer server, const ConfigFolders& folders, std::string_view version) {
    const fs::path fragment = fragmentPath(server, folders);
    platform::writeFileAtomically(fragment, fragmentText(server, version));
    // The fragment is written before default.pa refers to it.
    if (server == SoundServer::pulseAudio) includeFromDefaultPa(folders, fragment);
}

void removeFragment(SoundServer server, const ConfigFolders& folders) {
    const fs::path fragment = fragmentPath(server, folders);
    // The include is dropped before the fragment it names is removed.
    if (server == SoundServer::pulseAudio) dropFromDefaultPa(folders, fragment);
    fs::remove(fragment);
}

} // namespace vvx::setup
