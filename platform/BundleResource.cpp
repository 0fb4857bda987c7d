#include "platform/BundleResource.h"

#include <array>
#include <string>
#include <system_error>

namespace vvx::platform {

std::optional<std::filesystem::path> bundleResource(std::string_view name,
                                                    std::string_view extension) {
    const std::string file = std::string(name) + "." + std::string(extension);
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::array<std::filesystem::path, 2> folders = {
        error ? std::filesystem::path() : executable.parent_path() / "../share/veilvox",
        VVX_BUILD_RESOURCES_DIR,
    };
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        const auto candidate = folder / file;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

} // namespace vvx::platform
