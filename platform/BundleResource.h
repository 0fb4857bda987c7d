#pragma once
// Where the application's resources are: the files that ship beside the program.
//
// An installed program looks in ../share/veilvox next to its executable (the usual prefix
// layout); a program run from the build tree of a developer build (VVX_BUILD_TREE_RESOURCES,
// on by default, off for packaged builds) also finds the resources that the build made in its
// resources/ folder. The first folder that holds the file wins.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vvx::platform {

// The resource file named name.extension, or nothing when no resource folder holds it.
std::optional<std::filesystem::path> bundleResource(std::string_view name,
                                                    std::string_view extension);

// The folder an installed program reads its resources from (../share/veilvox beside it).
std::filesystem::path installedResourceFolder();

} // namespace vvx::platform
