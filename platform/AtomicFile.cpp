/*
 * Replaces a file whole. The steps run in order: resolve a link, create a temporary file with
 * mkostemp beside the target, set its mode, write, fsync, close, rename, then sync the folder. The
 * first error skips the later steps, removes the temporary file and is thrown as a
 * filesystem_error naming the path.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vvx::platform {

int writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    // A short write resumes where it stopped, and EINTR retries; any other error returns its errno
    // at once.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n >= 0)
            done += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

} // namespace

void writeFileAtomically(const std::filesystem::path& given, std::string_view text, mode_t mode) {
    // Renaming over a link would put a file in its place: write where it leads instead.
    std::error_code absent, resolved;
    // symlink_status inspects the link itself; a missing target sets absent and reads as no link,
    // so a new file is created.
    const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(given, absent));
    const std::filesystem::path path =
        link ? std::filesystem::weakly_canonical(given, resolved) : given;
    if (resolved) fail("cannot write", given, resolved.value());
    std::filesystem::create_directories(path.parent_path());
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 0777;
    std::string temporary = path.string() + ".XXXXXX";
    // mkostemp replaces the six X's in place, which is why temporary is a mutable string.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot write", path, errno);
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close runs even after an earlier failure so the descriptor is released, but its error counts
    // only if none came before.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        fail("cannot write", path, error);
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder sync is best effort: an open or fsync failure here is ignored.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace vvx::platform
