/*
 * Opens a pseudo-terminal pair with raw settings. The master is made non-blocking, and both ends
 * are marked close-on-exec so child processes do not inherit them. The slave stays open until
 * destruction. hangUp closes only the master, and a second call does nothing. writeAll pushes
 * bytes into a non-blocking descriptor, polling while it is full.
 */
#include "tests/support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vvx::testing {

PseudoTerminal::PseudoTerminal() {
    // cfmakeraw on a zeroed struct gives the raw mode that openpty applies to the new pair.
    termios raw{};
    ::cfmakeraw(&raw);
    char name[128];
    // openpty writes the slave's path into name; the 128-byte buffer holds it.
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "openpty");
    slavePath_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
    hangUp();
    if (slave_ >= 0) ::close(slave_);
}

void PseudoTerminal::hangUp() {
    if (master_ < 0) return;
    ::close(master_);
    master_ = -1;
}

void writeAll(int fd, const void* bytes, std::size_t size) {
    auto p = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        // EAGAIN, EINTR and a zero-byte write all wait up to 100 ms for room and then retry; any
        // other error throws.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "write");
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
    }
}

} // namespace vvx::testing
