#pragma once
// Settings kept in one JSON file, by default "veilvox/settings.json" under the user's XDG
// config folder. Every change replaces the file atomically (a new file renamed over the old
// one), so a crash leaves either the old settings or the new ones, never half of each. With no
// value left (removeAll) the file goes.
//
// A file that can't be understood is moved aside to "<file>.unreadable" and the store starts
// from its defaults; a file that exists but can't be read is left alone and never written over.
// A value in the file that can't be read is left out alone: a copy of the file goes to
// "<file>.unreadable" and the other values are kept. Each is logged.
//
// A settings file that is a symbolic link is written through to the file it names, but only
// when that file lies in the user's configuration folder; anywhere else the store refuses to
// write it (and logs that once). A replaced file keeps its permission bits.

#include "platform/settings/SettingsStore.h"

#include <filesystem>

namespace vvx::platform {

class FileSettingsStore final : public SettingsStore {
  public:
    // $XDG_CONFIG_HOME, or ~/.config.
    static std::filesystem::path configFolder();
    // configFolder()/veilvox/settings.json.
    static std::filesystem::path defaultPath();

    explicit FileSettingsStore(std::filesystem::path path = defaultPath());

    const std::filesystem::path& path() const { return path_; }

  protected:
    void persist(const Values& stored) override;

  private:
    const std::filesystem::path path_;
    bool writable_ = true;
    bool refusalLogged_ = false;
};

} // namespace vvx::platform
