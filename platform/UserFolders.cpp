/*
 * Finds the user's home and XDG base folders from absolute environment variables, falling back to
 * the password database for home and to fixed paths under home for the rest, and tests whether a
 * path resolves inside them.
 */
#include "platform/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vvx::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // A relative or empty value counts as unset, so XDG_CONFIG_HOME=cfg falls back to ~/.config.
    if (value && *value == '/') return fs::path(value);
    return std::nullopt;
}

fs::path underHome(const char* variable, const char* fallback) {
    if (auto value = absoluteVariable(variable)) return *value;
    if (auto home = homeFolder()) return *home / fallback;
    return {};
}

} // namespace

std::optional<fs::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no size hint; 16384 bytes is used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

fs::path configHome() {
    return underHome("XDG_CONFIG_HOME", ".config");
}

fs::path dataHome() {
    return underHome("XDG_DATA_HOME", ".local/share");
}

fs::path stateHome() {
    return underHome("XDG_STATE_HOME", ".local/state");
}

bool leadsInside(const fs::path& path, const fs::path& folder) {
    std::error_code pathError, folderError;
    const fs::path resolved = fs::weakly_canonical(path, pathError);
    const fs::path base = fs::weakly_canonical(folder, folderError);
    // An empty folder, such as configHome with no home, contains nothing.
    if (pathError || folderError || folder.empty()) return false;
    const auto relative = resolved.lexically_relative(base);
    // Against /home/a, the path /home/a/x gives "x" (inside), while /home/a itself gives "." and
    // /home/b gives "../b" (both outside).
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

bool leadsInsideUserFolders(const fs::path& path) {
    const auto home = homeFolder();
    return (home && leadsInside(path, *home)) || leadsInside(path, configHome());
}

} // namespace vvx::platform
