/*
 * Reads a whole file only after checking, on the opened descriptor, that it is a regular file no
 * larger than limit. Because fstat runs on the same descriptor that is then read, replacing what
 * stands at the path after the open has no effect on the read. A missing file yields the default
 * FileRead, whose outcome is absent.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vvx::platform {
namespace {

FileRead failed(std::string reason) {
    return {FileRead::Outcome::failed, {}, std::move(reason)};
}

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Closes the descriptor on every return path of readRegularFile, including each failure.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

} // namespace

FileRead readRegularFile(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) return {};
        return failed(errorText(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(errorText(errno));
    if (S_ISDIR(info.st_mode)) return failed("it is a folder, not a file");
    if (!S_ISREG(info.st_mode)) return failed("it is not a regular file");
    // Rejects an oversized file before any byte is read; e.g. with limit 16, a 17-byte file fails
    // here.
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return failed("it is too large");
    FileRead result{FileRead::Outcome::read, {}, {}};
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errorText(errno));
        if (n == 0) break;
        // The file may grow while it is read.
        if (result.text.size() + static_cast<std::size_t>(n) > limit)
            return failed("it is too large");
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
}

} // namespace vvx::platform
