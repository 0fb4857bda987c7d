#pragma once
// A lock that one process of the user holds from when it takes it until it has ended: the
// system lets it go only with the process, so a program still shutting down keeps it.

#include <filesystem>

namespace vvx::platform {

// Takes the lock on path (created if missing) for the rest of this process; false when another
// process holds it or the file can't be opened.
bool holdUntilExit(const std::filesystem::path& path);

} // namespace vvx::platform
