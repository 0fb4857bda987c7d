#include "platform/settings/FileSettingsStore.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/settings/SettingsJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vvx::platform {
namespace {

namespace fs = std::filesystem;

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The whole file into text; 0 or the errno of the step that failed.
int readFile(const fs::path& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error;
}

// Whether path lies inside folder, both with every link resolved.
bool isInside(const fs::path& path, const fs::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

fs::path FileSettingsStore::configFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return config;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config";
}

fs::path FileSettingsStore::defaultPath() {
    return configFolder() / "veilvox" / "settings.json";
}

FileSettingsStore::FileSettingsStore(fs::path path) : path_(std::move(path)) {
    std::string text;
    if (const int error = readFile(path_, text)) {
        if (error == ENOENT) return;
        writable_ = false;
        logLine("Veilvox: settings file " + path_.string() + " can't be read (" + errorText(error) +
                "); using defaults and leaving the file as it is");
        return;
    }
    try {
        DecodedSettings decoded = settingsFromJson(text);
        load(std::move(decoded.values));
        if (decoded.dropped.empty()) return;
        // The next change rewrites the file without them: keep the file as it was first.
        const fs::path aside = path_.string() + ".unreadable";
        std::error_code copied;
        fs::copy_file(path_, aside, fs::copy_options::overwrite_existing, copied);
        if (copied) writable_ = false;
        for (const auto& value : decoded.dropped)
            logLine("Veilvox: settings file " + path_.string() + ": left out the value " + value);
        logLine("Veilvox: settings file " + path_.string() + " had values that can't be read; " +
                (copied ? "copying it aside failed (" + copied.message() +
                              "), so the file is left as it is"
                        : "a copy of it is kept as " + aside.string()));
    } catch (const std::runtime_error& error) {
        const fs::path aside = path_.string() + ".unreadable";
        std::error_code moved;
        fs::rename(path_, aside, moved);
        if (moved) writable_ = false;
        logLine("Veilvox: settings file " + path_.string() + " is unreadable (" + error.what() +
                "); using defaults" +
                (moved ? ", and leaving the file as it is"
                       : ", the file is kept as " + aside.string()));
    }
}

void FileSettingsStore::persist(const Values& stored) {
    if (!writable_) return;
    // No settings, no file: removing every value removes the user's settings file.
    if (stored.empty()) {
        std::error_code removed;
        if (!fs::remove(path_, removed) && removed)
            logLine("Veilvox: removing the settings file " + path_.string() +
                    " failed: " + removed.message());
        return;
    }
    // A link is written through to its file, and only inside the configuration folder: a
    // settings link must not become a way to write a file elsewhere.
    fs::path target = path_;
    std::error_code linkError;
    if (fs::is_symlink(fs::symlink_status(path_, linkError))) {
        std::error_code folderError;
        target = fs::weakly_canonical(path_, linkError);
        const fs::path folder = fs::weakly_canonical(configFolder(), folderError);
        if (linkError || folderError || !isInside(target, folder)) {
            if (!refusalLogged_)
                logLine("Veilvox: not saving the settings: " + path_.string() +
                        " is a link that leads outside the configuration folder " +
                        configFolder().string());
            refusalLogged_ = true;
            return;
        }
    }
    try {
        writeFileAtomically(target, settingsToJson(stored), 0600);
    } catch (const fs::filesystem_error& error) {
        logLine("Veilvox: saving the settings to " + path_.string() +
                " failed: " + error.code().message());
    }
}

} // namespace vvx::platform
