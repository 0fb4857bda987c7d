#pragma once
// A file being written: the bytes go to a temporary file beside the destination, which takes
// the destination's place in one step once complete, so a failure never leaves a half-written
// file where a good one was. The temporary has no name until then where the file system
// allows, so not even a killed process leaves it behind. Only a new or a regular file is ever
// replaced: a symbolic link is followed to the file it names, and anything else there (a device, a
// FIFO, a folder) is refused rather than turned into a regular file. A replaced file keeps its
// permission bits and, where the process may, its owner; a new file gets 0666 less the umask.
//
// Errors: a target that must not be replaced throws EngineError; a failing create, write or
// rename throws std::filesystem::filesystem_error.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

namespace vvx::engine {

class OutputFile {
  public:
    // Creates missing folders and the temporary file.
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile(); // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    // Overwrites bytes already written, from offset on.
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes to disk and moves the file into place.
    void commit();

  private:
    [[noreturn]] void fail(const char* what, int error);
    int createNamed(mode_t mode);
    std::string temporaryName(unsigned serial) const;
    void nameAnonymous();

    std::filesystem::path path_;        // as given, for messages
    std::filesystem::path destination_; // where the file lands, links followed
    std::filesystem::path temporary_;   // empty while the file has no name
    int fd_ = -1;
};

// Throws EngineError when output names the file input is (through links or another spelling):
// replacing the file being read would lose it.
void refuseSameFile(const std::filesystem::path& input, const std::filesystem::path& output);

} // namespace vvx::engine
