/*
 * Finds resource files from the executable's own path, read through /proc/self/exe. It looks first
 * in ../share/veilvox beside the executable. In builds that define VVX_BUILD_TREE, it then looks
 * in that tree's resources folder, but only when the executable lies inside the tree.
 * installedResourceFolder gives the first folder alone, with a fixed fallback when the link can't
 * be read.
 */
#include "platform/BundleResource.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace vvx::platform {

namespace {

namespace fs = std::filesystem;

// The build tree's resources, only for a program that runs from that build tree: an installed
// copy must never pick up whatever a build folder on the same machine holds.
fs::path buildTreeResources([[maybe_unused]] const fs::path& executable) {
#ifdef VVX_BUILD_TREE
    const fs::path tree = fs::path(VVX_BUILD_TREE).lexically_normal();
    // std::mismatch walks the tree's path components against the executable's; running off the end
    // of the tree means each of them matched. Example: tree /home/u/build and executable
    // /home/u/build/bin/veilvox give /home/u/build/resources.
    const auto [end, inside] =
        std::mismatch(tree.begin(), tree.end(), executable.begin(), executable.end());
    if (end == tree.end()) return tree / "resources";
#endif
    return {};
}

} // namespace

std::filesystem::path installedResourceFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "/usr/share/veilvox";
    return (executable.parent_path() / "../share/veilvox").lexically_normal();
}

std::optional<std::filesystem::path> bundleResource(std::string_view name,
                                                    std::string_view extension) {
    const std::string file = std::string(name) + "." + std::string(extension);
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // An unreadable /proc/self/exe leaves both folders empty, so nothing is found; unlike
    // installedResourceFolder, there is no fixed fallback here.
    std::array<std::filesystem::path, 2> folders = {
        error ? std::filesystem::path() : executable.parent_path() / "../share/veilvox",
        error ? std::filesystem::path() : buildTreeResources(executable.lexically_normal()),
    };
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const auto candidate = folder / file;
        // The installed folder comes first, so it wins over the build tree. A missing file or a
        // filesystem error counts as not found, and the next folder is tried.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

} // namespace vvx::platform
