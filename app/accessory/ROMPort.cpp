/*
 * Drives the ESP32 ROM loader over the stick's serial port with blocking calls. The constructor
 * opens the port and configures it. reset toggles DTR and RTS through ModemLines, and sync repeats
 * resets and SYNC commands until one is answered. command builds a request, SLIP-frames and writes
 * it, then reads decoded packets until one is this opcode's response. Every wait polls against a
 * monotonic deadline and turns errors, hang-ups and end of file into Failure messages for the
 * user.
 */
#include "app/accessory/ROMPort.h"

#include "app/accessory/PortAccess.h"
#include "app/accessory/RomLoaderProtocol.h"
#include "app/accessory/StickFlashFailure.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace vvx::accessory::StickFlasher {

namespace {

const char* const kOpenFailed =
    "Couldn’t open the stick. Close other apps using it and reconnect the USB cable.";
const char* const kBusy = "The stick’s USB port is busy.";
const char* const kConfigureFailed = "Couldn’t configure the stick’s USB port.";
const char* const kSpeedFailed = "Couldn’t set the stick’s USB speed.";
const char* const kResetFailed = "Couldn’t restart the stick. Reconnect its USB cable.";
const char* const kSyncFailed =
    "Couldn’t reach the stick’s installer. Reconnect it with a data-capable USB cable, close "
    "other serial apps, and try again.";
const char* const kStopped = "The stick stopped responding. Reconnect it and try again.";
const char* const kDisconnected = "The stick was disconnected. Reconnect it and try again.";

std::int64_t now() {
    return platform::monotonicNanos();
}

// Writes v as four little-endian bytes.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

} // namespace

// Every step after open() fails through the lambda, which closes the descriptor before throwing.
ROMPort::ROMPort(const std::string& path, ModemLines& lines)
    : lines_(lines), decoder_(RomLoader::kMaxPacket) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // Only EACCES and EBUSY add advice to the log; every open failure throws kOpenFailed.
        if (auto advice = portAccessAdvice(path, errno); !advice.empty()) platform::logLine(advice);
        throw Failure(kOpenFailed);
    }
    auto fail = [this](const char* message) {
        close();
        throw Failure(message);
    };
    // Exclusive mode makes further opens of the tty fail while the installer holds it.
    if (::ioctl(fd_, TIOCEXCL) != 0) fail(kBusy);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) fail(kConfigureFailed);
    ::cfmakeraw(&tio);
    // The port runs raw with one stop bit. Clearing HUPCL keeps close from lowering the modem
    // lines, and CLOCAL makes the port ignore carrier detect.
    tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CSTOPB);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail(kConfigureFailed);
    // The speed is applied in a second tcsetattr, after the raw settings.
    if (::cfsetspeed(&tio, B115200) != 0 || ::tcsetattr(fd_, TCSANOW, &tio) != 0)
        fail(kSpeedFailed);
}

ROMPort::~ROMPort() {
    close();
}

// fd_ = -1 makes a second close a no-op, and later commands then fail with kDisconnected.
void ROMPort::close() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// Each line change throws kResetFailed on a closed port or a refused ioctl. The chip is held in
// reset for 100 ms, then released for 50 ms before every line drops.
void ROMPort::reset(bool intoBootloader) {
    using namespace std::chrono_literals;
    const int dtr = ModemLines::kDTR, rts = ModemLines::kRTS;
    auto set = [&](int lines) {
        if (fd_ < 0 || !lines_.set(fd_, lines)) throw Failure(kResetFailed);
    };
    set(0);
    set(dtr | rts);
    set(rts); // chip held in reset
    std::this_thread::sleep_for(100ms);
    set(intoBootloader ? dtr : 0); // released, with GPIO0 held low for the loader
    std::this_thread::sleep_for(50ms);
    set(0);
}

// Up to kSyncAttempts resets, each followed by up to kSyncsPerAttempt SYNCs with a 300 ms timeout,
// give at most 3 × 5 = 15 SYNCs before kSyncFailed.
void ROMPort::sync() {
    using namespace std::chrono_literals;
    constexpr auto data = RomLoader::syncData();
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        reset(true);
        std::this_thread::sleep_for(100ms);
        ::tcflush(fd_, TCIFLUSH);
        // The input flush and this decoder reset drop boot output and any partial frame left from
        // before the reset.
        decoder_.reset();
        for (int i = 0; i < kSyncsPerAttempt; ++i) {
            try {
                command(RomLoader::kSync, data, 0, RomLoader::kSyncTimeout);
                // The loader answers one SYNC several times; the extra answers are skipped
                // later by their opcode.
                return;
            } catch (const Failure&) {
                // Logged by command; the next SYNC may get through.
            }
        }
    }
    throw Failure(kSyncFailed);
}

// The address goes as four little-endian bytes; the register comes back in the response header's
// value field.
std::uint32_t ROMPort::readRegister(std::uint32_t address) {
    std::vector<std::uint8_t> data;
    put32(data, address);
    return command(RomLoader::kReadReg, data, 0, RomLoader::kCommandTimeout).value;
}

// Logs a failure together with its opcode, then rethrows it unchanged.
CommandResult ROMPort::command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                               std::uint32_t checksum, std::chrono::milliseconds timeout) {
    try {
        return exchange(opcode, data, checksum, timeout);
    } catch (const Failure& failure) {
        char line[160];
        std::snprintf(line, sizeof line, "Veilvox: stick install: command 0x%02X failed: %s",
                      opcode, failure.what());
        platform::logLine(line);
        throw;
    }
}

CommandResult ROMPort::exchange(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                std::uint32_t checksum, std::chrono::milliseconds timeout) {
    if (fd_ < 0) throw Failure(kDisconnected);
    // One deadline covers both the write and the whole search for the response, so skipped packets
    // use up the same time.
    const Deadline deadline =
        now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    // The header holds direction, opcode, a 16-bit little-endian size and a 32-bit checksum; a
    // SYNC's 36 data bytes give 00 08 24 00 and then four zero checksum bytes.
    std::vector<std::uint8_t> request{RomLoader::kRequest, opcode,
                                      static_cast<std::uint8_t>(data.size() & 0xFF),
                                      static_cast<std::uint8_t>(data.size() >> 8)};
    put32(request, checksum);
    request.insert(request.end(), data.begin(), data.end());
    writeAll(slipEncode(request), deadline);

    for (;;) {
        std::vector<std::uint8_t> p = readPacket(deadline);
        // Anything but this command's well-formed response (an earlier SYNC's extra answers,
        // noise) is skipped.
        if (p.size() < RomLoader::kHeaderSize + RomLoader::kStatusSize) continue;
        if (p[0] != RomLoader::kResponse || p[1] != opcode) continue;
        // The size field counts data plus status bytes, so it must equal the packet length minus
        // the 8-byte header.
        std::size_t size = static_cast<std::size_t>(p[2] | p[3] << 8);
        if (size != p.size() - RomLoader::kHeaderSize) continue;
        std::size_t statusAt = p.size() - RomLoader::kStatusSize;
        // A nonzero first status byte is failure, and the byte after it is the loader's error
        // code.
        if (p[statusAt] != 0)
            throw Failure("The stick couldn’t complete installation (code " +
                          std::to_string(p[statusAt + 1]) + "). Reconnect it and try again.");
        CommandResult result;
        // value is taken from header bytes 4 to 7, and data is everything between the header and
        // the status bytes.
        result.value = get32(std::span(p).subspan(4, 4));
        result.data.assign(p.begin() + RomLoader::kHeaderSize,
                           p.begin() + static_cast<std::ptrdiff_t>(statusAt));
        return result;
    }
}

bool ROMPort::waitFor(short events, Deadline deadline) {
    for (;;) {
        std::int64_t remaining = deadline - now();
        if (remaining <= 0) return false;
        // Slices round up by 1 ms, so a sub-millisecond remainder still waits, and are capped at
        // one second: 2.5 ms left waits 3 ms, and 5 s left waits 1000 ms.
        int sliceMs = static_cast<int>(std::min<std::int64_t>(remaining / 1'000'000 + 1, 1000));
        pollfd pfd{fd_, events, 0};
        int n = ::poll(&pfd, 1, sliceMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(kDisconnected);
        }
        // A slice that times out loops back to recheck the deadline.
        if (n == 0) continue;
        // Errors are checked before readiness, so a port that hangs up while readable counts as
        // disconnected.
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) throw Failure(kDisconnected);
        if (pfd.revents & events) return true;
    }
}

// Partial writes advance the span, and EAGAIN and EINTR retry after another wait, all bounded by
// the same deadline.
void ROMPort::writeAll(std::span<const std::uint8_t> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        if (!waitFor(POLLOUT, deadline)) throw Failure(kStopped);
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            throw Failure(kDisconnected);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// Reads one byte at a time, so bytes after a packet's closing END stay in the port for the next
// call.
std::vector<std::uint8_t> ROMPort::readPacket(Deadline deadline) {
    for (;;) {
        if (!waitFor(POLLIN, deadline)) throw Failure(kStopped);
        std::uint8_t byte;
        ssize_t n = ::read(fd_, &byte, 1);
        // A read of zero bytes means end of file on the port, which is treated as the stick being
        // unplugged.
        if (n == 0) throw Failure(kDisconnected);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            throw Failure(kDisconnected);
        }
        if (auto packet = decoder_.push(byte)) return std::move(*packet);
    }
}

} // namespace vvx::accessory::StickFlasher
