#pragma once
// Settings kept in one JSON file, by default "veilvox/settings.json" under the user's XDG
// config folder. Every change replaces the file atomically (a new file renamed over the old
// one), so a crash leaves either the old settings or the new ones, never half of each. With no
// value left (removeAll) the file goes.
//
// Another process may write the same file (a second instance on the same configuration): each
// change is a read-modify-write under a lock on the folder that holds it, so a change carries only
// its own key and no other writer's keys are lost.
//
// A file that can't be understood is copied aside to "<file>.unreadable" (or the first free
// "<file>.unreadable-N": each copy keeps its own name) and the store starts from its defaults;
// a file that exists but can't be read (or is no regular file: a folder, a FIFO) is left alone
// and never written over. A value in the file that can't be read is left out alone: a copy of
// the file goes aside the same way and the other values are kept. Each is logged.
//
// A settings file that is a symbolic link is written through to the file it names, keeping the
// link, as long as that file lies in the user's home or configuration folder; anywhere else the
// store refuses to write it. A replaced file keeps its permission bits. The first change that
// can't be saved (a refused link, a read-only or full folder) is logged and told once.

#include "platform/settings/SettingsStore.h"

#include <filesystem>
#include <functional>
#include <string>

namespace vvx::platform {

class FileSettingsStore final : public SettingsStore {
  public:
    // veilvox/settings.json in the configuration folder, configHome().
    static std::filesystem::path defaultPath();

    explicit FileSettingsStore(std::filesystem::path path = defaultPath());

    const std::filesystem::path& path() const { return path_; }
    // Runs once, on the thread that made the change, with words for the user the first time a
    // change can't be saved. Set before the store is shared.
    void onSaveFailure(std::function<void(const std::string&)> tell) { tell_ = std::move(tell); }

  protected:
    void persist(const Values& stored, std::optional<std::string_view> changed) override;

  private:
    std::optional<std::filesystem::path> writeTarget();
    bool keepAside(const std::string& text);
    void saveFailed(const std::string& why);

    const std::filesystem::path path_;
    bool writable_ = true;
    bool failureTold_ = false;
    std::function<void(const std::string&)> tell_;
};

} // namespace vvx::platform
