#pragma once
// Replaces a file as a whole: the text goes to a temporary file beside it, is synced, and is
// renamed over the target, so a reader (or a crash) sees the old file or the new one, never a mix.
// A link is followed: the file it names is replaced and the link stays a link. A replaced file
// keeps its permission bits; mode is for a new one.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace vvx::platform {

// Creates missing parent folders. Throws std::filesystem::filesystem_error naming the file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view text,
                         mode_t mode = 0644);

// Writes the whole text to fd, through interruptions; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view text);

} // namespace vvx::platform
