#pragma once
// Locks on a file that processes of the user share: one held until the process has ended (the
// system lets it go only with the process, so a program still shutting down keeps it), and one
// held for a span of work.

#include <filesystem>

namespace vvx::platform {

// Takes the lock on path (created if missing) for the rest of this process; false when another
// process holds it or the file can't be opened.
bool holdUntilExit(const std::filesystem::path& path);

// The lock on a file while the object holds it. Every holder opens the file afresh, so two
// holders in one process exclude each other as two processes do.
class FileLock {
  public:
    enum class Attempt { taken, busy, failed };

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on path (created if missing) without waiting; failed leaves errno set.
    Attempt tryTake(const std::filesystem::path& path);
    // Takes the lock on path, a file or folder that exists, waiting while another holder has it;
    // false, errno set, when path can't be opened or locked. A folder's lock leaves no file behind.
    bool take(const std::filesystem::path& path);
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

} // namespace vvx::platform
