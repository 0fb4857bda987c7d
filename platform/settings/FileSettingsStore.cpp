#include "platform/settings/FileSettingsStore.h"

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

// Writes all bytes to fd; false with errno set when it can't.
bool writeAll(int fd, const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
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

// Replaces path with text: a temporary file beside it, flushed, then renamed over it. Returns 0
// or the errno of the step that failed; the old file stays unless the rename happened.
int replaceFile(const fs::path& path, const std::string& text) {
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (made) return made.value();
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    if (!writeAll(fd, text) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

} // namespace

fs::path FileSettingsStore::defaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "veilvox" / "settings.json";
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
        load(settingsFromJson(text));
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
    if (const int error = replaceFile(path_, settingsToJson(stored)))
        logLine("Veilvox: saving the settings to " + path_.string() +
                " failed: " + errorText(error));
}

} // namespace vvx::platform
