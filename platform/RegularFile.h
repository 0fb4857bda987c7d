#pragma once
// Reading a file that lies in the user's folders, whatever stands at its path: a folder, a FIFO,
// a device or a socket put there must neither block nor crash the reader. The file is opened
// without blocking and read only when it is a regular file, up to a limit.

#include <cstddef>
#include <filesystem>
#include <string>

namespace vvx::platform {

struct FileRead {
    enum class Outcome { read, absent, failed };
    Outcome outcome = Outcome::absent;
    std::string text;   // when read
    std::string reason; // when failed: why, in words
};

// limit: a file larger than this fails as too large.
FileRead readRegularFile(const std::filesystem::path& path, std::size_t limit = 16 << 20);

} // namespace vvx::platform
