#include "app/accessory/AccessoryUSB.h"

#include "app/accessory/StickLogFilter.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

namespace vvx::accessory {

namespace {
// Far enough in the past that no window measured from it is open, without overflowing.
constexpr std::int64_t kDistantPast = std::numeric_limits<std::int64_t>::min() / 2;
} // namespace

std::unique_ptr<AccessoryUSB> AccessoryUSB::open(const std::string& path, LinkReactor& reactor,
                                                 ModemLines& lines, PortAccessNotice& notice) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        notice.report(path, errno);
        return nullptr;
    }
    notice.clear();
    // Settings the port refuses are not fatal: the stick may still talk.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B1500000);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    lines.raise(fd, ModemLines::kDTR | ModemLines::kRTS);
    std::unique_ptr<AccessoryUSB> link(new AccessoryUSB(path, fd, reactor));
    try {
        reactor.watch(fd, EPOLLIN, [l = link.get()](std::uint32_t events) { l->onEvents(events); });
    } catch (const std::system_error&) {
        return nullptr; // not a device that can be waited on (a regular file, say)
    }
    link->scheduleHeartbeat(reactor.clock().nowNanos() + kHeartbeatNanos);
    return link;
}

AccessoryUSB::AccessoryUSB(std::string path, int fd, LinkReactor& reactor)
    : path_(std::move(path)), fd_(fd), reactor_(reactor),
      scanner_([this](std::uint8_t code, std::span<const std::uint8_t> p) { dispatch(code, p); },
               [](std::string_view line) { logStickLine(line); }),
      lastStatus_(kDistantPast), lastAudioSent_(kDistantPast) {}

AccessoryUSB::~AccessoryUSB() {
    if (fd_ < 0) return;
    stopWatching(); // does nothing for a descriptor that was never watched
    ::close(fd_);
}

void AccessoryUSB::stopWatching() {
    reactor_.unwatch(fd_);
    heartbeatTimer_.cancel();
    quietTimer_.cancel();
    updateScreenTimeout_.cancel();
}

void AccessoryUSB::scheduleHeartbeat(std::int64_t due) {
    // Scheduled from the previous due time, so ticks keep their 0.3 s spacing without drift; a
    // loop that was held up skips the ticks it missed rather than sending them in a burst.
    std::int64_t now = reactor_.clock().nowNanos();
    if (due <= now) due = now + kHeartbeatNanos;
    heartbeatTimer_ = reactor_.postAfter(due - now, [this, due] {
        scheduleHeartbeat(due + kHeartbeatNanos);
        heartbeat();
    });
}

void AccessoryUSB::onEvents(std::uint32_t events) {
    if (events & EPOLLOUT) flushPending();
    if (fd_ >= 0 && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readAvailable();
}

void AccessoryUSB::readAvailable() {
    std::array<std::uint8_t, kReadChunk> buf;
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n == 0) {
        close();
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) close();
        return;
    }
    scanner_.feed(std::span(buf.data(), static_cast<std::size_t>(n)));
    // Whatever is still buffered waits at most one quiet moment for the rest of its frame.
    quietTimer_.cancel();
    if (scanner_.buffered() > 0)
        quietTimer_ = reactor_.postAfter(AccessoryWire::FrameScanner::kQuietNanos,
                                         [this] { scanner_.lineWentQuiet(); });
}

void AccessoryUSB::dispatch(std::uint8_t code, std::span<const std::uint8_t> payload) {
    using AccessoryWire::Frame;
    if (fd_ < 0) return; // closed by an earlier frame's handler
    auto frame = AccessoryWire::frameFromRaw(code);
    if (!frame) return;
    switch (*frame) {
    case Frame::audio:
        if (attached_ && onAudio) onAudio(payload);
        break;
    case Frame::status:
        if (!attached_) break;
        if (auto status = AccessoryStatus::parse(payload)) {
            lastStatus_ = reactor_.clock().nowNanos();
            if (!ready_) heartbeat();
            if (onStatus) onStatus(*status);
        }
        break;
    case Frame::log:
        logStickLine(AccessoryWire::utf8WithReplacement(payload));
        break;
    case Frame::announce:
        if (auto announce = AccessoryWire::Announce::parse(payload); announce && onAnnounce)
            onAnnounce(*announce);
        break;
    case Frame::pairResult:
        if (payload.size() >= 5 && onPairResult)
            onPairResult(payload[0], static_cast<std::uint32_t>(payload[1]) |
                                         static_cast<std::uint32_t>(payload[2]) << 8 |
                                         static_cast<std::uint32_t>(payload[3]) << 16 |
                                         static_cast<std::uint32_t>(payload[4]) << 24);
        break;
    case Frame::updateScreenReady:
        if (payload.size() == 1) finishUpdateScreen(payload[0] == 1);
        break;
    default:
        break; // the Mac's own frames, echoed or misdirected
    }
}

void AccessoryUSB::heartbeat() {
    bool nowReady = false;
    if (attached_) {
        std::int64_t now = reactor_.clock().nowNanos();
        if (now - lastAudioSent_ > kHeartbeatNanos)
            write(AccessoryWire::frame(AccessoryWire::Frame::heartbeat, {}), false);
        nowReady = now - lastStatus_ < kReadyWindowNanos;
    }
    if (nowReady != ready_) {
        ready_ = nowReady;
        if (onReady) onReady(nowReady);
    }
}

void AccessoryUSB::send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) {
    if (!attached_) return;
    std::vector<std::uint8_t> body;
    body.reserve(payload.size() + 1);
    body.push_back(static_cast<std::uint8_t>(command));
    body.insert(body.end(), payload.begin(), payload.end());
    write(AccessoryWire::frame(AccessoryWire::Frame::command, body), false);
}

void AccessoryUSB::sendAudio(std::span<const std::uint8_t> packet) {
    if (!attached_) return;
    lastAudioSent_ = reactor_.clock().nowNanos();
    write(AccessoryWire::frame(AccessoryWire::Frame::audio, packet), true);
}

void AccessoryUSB::sendFrame(AccessoryWire::Frame code, std::span<const std::uint8_t> payload) {
    write(AccessoryWire::frame(code, payload), false);
}

void AccessoryUSB::write(std::span<const std::uint8_t> frame, bool audio) {
    if (fd_ < 0) return;
    if (!pendingWrite_.empty()) {
        // Audio is only worth sending now; control frames queue up behind the remainder.
        if (!audio && pendingWrite_.size() + frame.size() <= kMaxPendingWrite)
            pendingWrite_.insert(pendingWrite_.end(), frame.begin(), frame.end());
        return;
    }
    ssize_t n = ::write(fd_, frame.data(), frame.size());
    std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (written == frame.size()) return;
    // A write error other than a full port shows up on the read side as a hang-up.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // An audio frame goes whole or not at all; once part of a frame is out, the rest must follow.
    if (audio && written == 0) return;
    pendingWrite_.assign(frame.begin() + static_cast<std::ptrdiff_t>(written), frame.end());
    reactor_.setEvents(fd_, EPOLLIN | EPOLLOUT);
}

void AccessoryUSB::flushPending() {
    while (!pendingWrite_.empty()) {
        ssize_t n = ::write(fd_, pendingWrite_.data(), pendingWrite_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN) pendingWrite_.clear();
            break;
        }
        pendingWrite_.erase(pendingWrite_.begin(), pendingWrite_.begin() + n);
    }
    if (pendingWrite_.empty()) reactor_.setEvents(fd_, EPOLLIN);
}

void AccessoryUSB::prepareForUpdate(std::function<void(bool)> done) {
    if (fd_ < 0 || updateScreenDone_) {
        done(false);
        return;
    }
    updateScreenDone_ = std::move(done);
    updateScreenTimeout_ =
        reactor_.postAfter(kUpdateScreenTimeoutNanos, [this] { finishUpdateScreen(false); });
    write(AccessoryWire::frame(AccessoryWire::Frame::updateScreen, {}), false);
}

void AccessoryUSB::finishUpdateScreen(bool isReady) {
    updateScreenTimeout_.cancel();
    updateScreenTimeout_ = {};
    auto done = std::move(updateScreenDone_);
    updateScreenDone_ = nullptr;
    if (done) done(isReady);
}

void AccessoryUSB::close() {
    if (fd_ < 0) return;
    stopWatching();
    ::close(fd_);
    fd_ = -1;
    pendingWrite_.clear();
    finishUpdateScreen(false);
    if (ready_) {
        ready_ = false;
        if (onReady) onReady(false);
    }
    if (onClosed) onClosed();
}

} // namespace vvx::accessory
