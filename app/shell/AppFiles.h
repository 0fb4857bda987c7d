#pragma once
// Where this program's files lie and who may remove them: the program, the set-up window's
// program beside it and its resource folder (../share/veilvox beside it), the package that owns the
// program when the package manager installed it, and whether the files are the user's own.

#include "platform/Process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vvx::shell {

struct AppFiles {
    std::vector<std::filesystem::path> files; // what moving to the trash takes
    std::filesystem::path folder;             // where the program lies
    std::optional<std::string> package;       // the owning package, when there is one
    bool userOwned = false;                   // every file belongs to the user

    // Looks at the program's files and asks dpkg whether a package owns the program.
    static AppFiles locate(const std::filesystem::path& program, platform::CommandRunner& commands,
                           uid_t user);
};

// The set-up window's own program, beside the application's: the only one that starts the web
// engine, whose helper processes and memory then end with the set-up window.
std::filesystem::path setupProgram(const std::filesystem::path& program);

// The folder as the user's alerts name it: between “ and ”, the home folder written as "~".
std::string placeName(const std::filesystem::path& folder, const std::filesystem::path& home);

} // namespace vvx::shell
