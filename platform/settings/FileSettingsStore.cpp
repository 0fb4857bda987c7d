#include "platform/settings/FileSettingsStore.h"

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/ProcessLock.h"
#include "platform/RegularFile.h"
#include "platform/UserFolders.h"
#include "platform/settings/SettingsJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vvx::platform {
namespace {

namespace fs = std::filesystem;

// Sets aside copies of a file under names of their own; beyond these, more copies say nothing new.
constexpr int kMaxCopiesAside = 100;

// The values another writer left in the file, or none when it holds none that can be read.
std::optional<SettingsStore::Values> valuesOnDisk(const fs::path& target) {
    const FileRead file = readRegularFile(target);
    if (file.outcome == FileRead::Outcome::absent) return SettingsStore::Values{};
    if (file.outcome == FileRead::Outcome::failed) return std::nullopt;
    try {
        return settingsFromJson(file.text).values;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace

fs::path FileSettingsStore::defaultPath() {
    return configHome() / "veilvox" / "settings.json";
}

FileSettingsStore::FileSettingsStore(fs::path path) : path_(std::move(path)) {
    const FileRead file = readRegularFile(path_);
    if (file.outcome == FileRead::Outcome::absent) return;
    if (file.outcome == FileRead::Outcome::failed) {
        writable_ = false;
        logLine("Veilvox: settings file " + path_.string() + " can't be read (" + file.reason +
                "); using defaults and leaving the file as it is");
        return;
    }
    try {
        DecodedSettings decoded = settingsFromJson(file.text);
        load(std::move(decoded.values));
        if (decoded.dropped.empty()) return;
        // The next change rewrites the file without them: keep the file as it was first.
        for (const auto& value : decoded.dropped)
            logLine("Veilvox: settings file " + path_.string() + ": left out the value " + value);
        writable_ = keepAside(file.text);
    } catch (const std::runtime_error& error) {
        logLine("Veilvox: settings file " + path_.string() + " is unreadable (" + error.what() +
                "); using defaults");
        writable_ = keepAside(file.text);
    }
}

bool FileSettingsStore::keepAside(const std::string& text) {
    const std::string base = path_.string() + ".unreadable";
    int error = EEXIST;
    for (int copy = 1; copy <= kMaxCopiesAside && error == EEXIST; ++copy) {
        const std::string aside = copy == 1 ? base : base + "-" + std::to_string(copy);
        // A new file of our own: nothing that stands at the name, nor a link's target, is
        // written over.
        const int fd =
            ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = writeAll(fd, text);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0) {
            logLine("Veilvox: settings file " + path_.string() + ": a copy of it as it was is " +
                    "kept as " + aside);
            return true;
        }
        ::unlink(aside.c_str());
    }
    logLine("Veilvox: settings file " + path_.string() + ": copying it aside failed (" +
            std::error_code(error, std::generic_category()).message() +
            "), so the file is left as it is");
    return false;
}

std::optional<fs::path> FileSettingsStore::writeTarget() {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path_, error))) return path_;
    if (leadsInsideUserFolders(path_)) return fs::weakly_canonical(path_, error);
    saveFailed(path_.string() + " is a link that leads outside your home folder");
    return std::nullopt;
}

void FileSettingsStore::saveFailed(const std::string& why) {
    if (failureTold_) return;
    failureTold_ = true;
    logLine("Veilvox: not saving the settings: " + why);
    if (tell_)
        tell_("Veilvox can’t save your settings: " + why +
              ". Changes you make now last only until Veilvox quits.");
}

void FileSettingsStore::persist(const Values& stored, std::optional<std::string_view> changed) {
    if (!writable_) return;
    const auto target = writeTarget();
    if (!target) return;
    // Every writer of the file shares the folder that holds it, so the lock is on the folder and
    // no file of the lock's own is left there. Without it (a folder that can't be opened) the
    // change goes on unlocked and its write reports what is wrong.
    FileLock lock;
    lock.take(path_.has_parent_path() ? path_.parent_path() : fs::path("."));
    Values values;
    if (changed) {
        // What another writer saved since stays; only this change is carried over it.
        values = valuesOnDisk(*target).value_or(stored);
        if (const auto it = stored.find(*changed); it != stored.end())
            values.insert_or_assign(std::string(*changed), it->second);
        else if (const auto gone = values.find(*changed); gone != values.end())
            values.erase(gone);
    }
    // No settings, no file: removing every value removes the user's settings file.
    if (values.empty()) {
        std::error_code removed;
        if (!fs::remove(path_, removed) && removed)
            logLine("Veilvox: removing the settings file " + path_.string() +
                    " failed: " + removed.message());
        return;
    }
    try {
        writeFileAtomically(*target, settingsToJson(values), 0600);
    } catch (const fs::filesystem_error& error) {
        saveFailed("saving to " + path_.string() + " failed (" + error.code().message() + ")");
    }
}

} // namespace vvx::platform
