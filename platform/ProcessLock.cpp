/*
 * Takes exclusive flock locks on files. holdUntilExit never closes its descriptor, so the lock
 * lasts as long as the process. FileLock keeps its descriptor in fd_ and closes it, which ends the
 * lock, on destruction or when another lock is move-assigned over it.
 */
#include "platform/ProcessLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace vvx::platform {

bool holdUntilExit(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Never closed: the lock ends with the process.
    return true;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::Attempt FileLock::tryTake(const std::filesystem::path& path) {
    if (fd_ >= 0) return Attempt::taken;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Attempt::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so errno is saved and restored; the caller then sees the flock
        // error, which also tells busy apart from failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Attempt::busy : Attempt::failed;
    }
    fd_ = fd;
    return Attempt::taken;
}

bool FileLock::take(const std::filesystem::path& path) {
    if (fd_ >= 0) return true;
    // Opening read-only also works on a folder, and without O_CREAT nothing is created, which is
    // why path must already exist.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    fd_ = fd;
    return true;
}

} // namespace vvx::platform
