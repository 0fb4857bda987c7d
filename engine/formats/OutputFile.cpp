#include "engine/formats/OutputFile.h"

#include "engine/EngineError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace vvx::engine {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> nextSerial{0}; // tells apart the temporaries of one process

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Where the bytes for path must land: path itself when nothing is there, else the regular file
// it is or links to.
fs::path destinationOf(const fs::path& path) {
    std::error_code error;
    const fs::file_status link = fs::symlink_status(path, error);
    if (error && link.type() != fs::file_type::not_found)
        throwFileError("cannot write file", path, error.value());
    if (link.type() == fs::file_type::not_found) return path;
    if (link.type() == fs::file_type::symlink) {
        const fs::path target = fs::canonical(path, error);
        if (error) throw EngineError("refusing to write through a broken link: " + path.string());
        return destinationOf(target);
    }
    if (link.type() != fs::file_type::regular)
        throw EngineError("refusing to replace something that is not a regular file: " +
                          path.string());
    return path;
}

} // namespace

OutputFile::OutputFile(const fs::path& path) : path_(path), destination_(destinationOf(path)) {
    const fs::path folder = destination_.parent_path();
    if (!folder.empty()) fs::create_directories(folder);

    struct stat existing {};
    const bool replacing = ::stat(destination_.c_str(), &existing) == 0;
    const mode_t mode = replacing ? 0600 : 0666;
    // A file with no name until commit: a run that is killed leaves nothing behind. Where the
    // file system has no such files, a hidden named one beside the destination.
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throwFileError("cannot create file", path_, errno);
    if (fd_ < 0) fd_ = createNamed(mode);
    if (replacing) {
        // Only root may give a file away; anyone else's replacement stays their own.
        [[maybe_unused]] const int owned = ::fchown(fd_, existing.st_uid, existing.st_gid);
        if (::fchmod(fd_, existing.st_mode & 0777) != 0) fail("cannot create file", errno);
    }
}

int OutputFile::createNamed(mode_t mode) {
    for (;;) {
        temporary_ = destination_.parent_path() / temporaryName(nextSerial++);
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            temporary_.clear();
            throwFileError("cannot create file", path_, errno);
        }
    }
}

std::string OutputFile::temporaryName(unsigned serial) const {
    std::string name = ".";
    name.append(destination_.filename().string()).append(".");
    name.append(std::to_string(::getpid())).append(".");
    name.append(std::to_string(serial)).append(".tmp");
    return name;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::fail(const char* what, int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    throwFileError(what, path_, error);
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write file", errno);
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write file", errno);
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::commit() {
    if (::fsync(fd_) != 0) fail("cannot write file", errno);
    if (temporary_.empty()) nameAnonymous();
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) fail("cannot write file", errno);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("cannot replace file", errno);
}

void OutputFile::nameAnonymous() {
    // A name can't be given over an existing file: the file gets a temporary one, and the
    // rename puts it in place in one step as for a named temporary.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (;;) {
        const fs::path name = destination_.parent_path() / temporaryName(nextSerial++);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_ = name;
            return;
        }
        if (errno != EEXIST) fail("cannot write file", errno);
    }
}

void refuseSameFile(const fs::path& input, const fs::path& output) {
    std::error_code error;
    if (fs::equivalent(input, output, error))
        throw EngineError("refusing to write over the input file: " + output.string());
}

} // namespace vvx::engine
