/*
 * Maps a whole regular file read-only and privately, and closes the descriptor once the mapping
 * exists. The destructor unmaps it; moves hand the mapping over and leave the source empty. Every
 * failure throws EngineError with the path and strerror of errno.
 */
#include "engine/assets/MappedFile.h"

#include "engine/EngineError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vvx::engine {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw EngineError(path.string() + ": " + std::strerror(errno));
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close can overwrite errno, so fstat's reason is saved and restored before the message is
        // built.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail(path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // Anything but a regular file is refused, with EISDIR for a directory and EINVAL
        // otherwise, so the message still gives a reason.
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        fail(path);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of 0; an empty file is simply no bytes.
    if (size_ > 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fail(path);
        }
        data_ = static_cast<const std::uint8_t*>(mapped);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    // An empty file is never mapped, so data_ stays null and nothing is unmapped.
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

} // namespace vvx::engine
