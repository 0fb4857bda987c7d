#pragma once
// The user's own folders. The home folder is $HOME when it names one absolutely, else the
// account's home from the password database; with neither there is no home, and the
// application refuses to start rather than put the user's files in a shared or current folder.
// The XDG folders follow their variables when those are absolute, as the base-directory rules
// ask, and lie under the home folder otherwise (empty when there is no home).

#include <filesystem>
#include <optional>

namespace vvx::platform {

std::optional<std::filesystem::path> homeFolder();
// $XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share.
std::filesystem::path dataHome();
// $XDG_STATE_HOME, or ~/.local/state.
std::filesystem::path stateHome();

// Whether path, with every link resolved, lies inside folder (itself resolved). A path that
// can't be resolved lies nowhere.
bool leadsInside(const std::filesystem::path& path, const std::filesystem::path& folder);
// Whether path, with every link resolved, lies inside the home or the configuration folder. A
// link to a user's file is written through only where this holds: anywhere else it would be a
// way to make Veilvox write a file it was never meant to.
bool leadsInsideUserFolders(const std::filesystem::path& path);

} // namespace vvx::platform
