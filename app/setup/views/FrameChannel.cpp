/*
 * Drives one non-blocking socket from two Qt notifiers. Outgoing frames are appended to outbox_
 * and written until the socket would block; the write notifier then resumes the rest. Incoming
 * bytes are read until the socket would block and fed to reader_, and each completed frame goes to
 * the frame hook. Both notifiers run their work through dispatch, so the destructor can tell
 * whether a hook deleted the channel mid-signal. end() closes the socket once and reports through
 * the ended hook.
 */
#include "app/setup/views/FrameChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vvx::setup {

FrameChannel::FrameChannel(int fd, std::initializer_list<FrameType> accepted, Hooks hooks)
    : fd_(fd), reader_(accepted), hooks_(std::move(hooks)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, readable_.get(),
                     [this] { dispatch([this] { readReady(); }); });
    writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    // Enabled only while outbox_ holds bytes the socket refused; a writable socket would otherwise
    // fire it constantly.
    writable_->setEnabled(false);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, writable_.get(),
                     [this] { dispatch([this] { writeQueued(); }); });
}

FrameChannel::~FrameChannel() {
    // A hook may delete the channel from within a notifier's signal: that notifier goes later.
    if (dispatching_) {
        // The notifier whose signal is still running must outlive this destructor, so both are
        // released, silenced and deleted later; the resets below then act on null.
        for (auto* notifier : {readable_.release(), writable_.release()}) {
            notifier->setEnabled(false);
            notifier->disconnect();
            notifier->deleteLater();
        }
    }
    readable_.reset();
    writable_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void FrameChannel::dispatch(const std::function<void()>& work) {
    // If work destroyed the channel, alive_ is gone with it and dispatching_ must not be touched.
    const std::weak_ptr<bool> alive = alive_;
    dispatching_ = true;
    work();
    if (!alive.expired()) dispatching_ = false;
}

void FrameChannel::send(FrameType type, std::string_view payload) {
    if (fd_ < 0) return;
    outbox_ += encodeFrame(type, payload);
    writeQueued();
}

void FrameChannel::writeQueued() {
    while (fd_ >= 0 && !outbox_.empty()) {
        // MSG_NOSIGNAL: a peer that is gone is an error to handle here, not a SIGPIPE.
        const ssize_t wrote =
            ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            outbox_.erase(0, static_cast<std::size_t>(wrote));
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_->setEnabled(true);
            return;
        } else {
            end(std::string("the socket failed: ") + std::strerror(errno));
            return;
        }
    }
    if (fd_ >= 0) writable_->setEnabled(false);
}

void FrameChannel::flush() {
    while (fd_ >= 0 && !outbox_.empty()) {
        pollfd wait{fd_, POLLOUT, 0};
        // Waits with no timeout; a poll error other than EINTR gives up with the bytes still
        // queued.
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return;
        writeQueued();
    }
}

void FrameChannel::readReady() {
    char buffer[65536];
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return end("the other side closed the connection");
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return end(std::string("the socket failed: ") + std::strerror(errno));
        }
        const std::weak_ptr<bool> alive = alive_;
        for (const Frame& frame : reader_.read({buffer, static_cast<std::size_t>(got)})) {
            if (hooks_.frame) hooks_.frame(frame);
            // A frame hook may delete or end the channel; either stops the loop before members are
            // touched.
            if (alive.expired() || fd_ < 0) return;
        }
        if (reader_.failed()) return end("the other side sent " + reader_.error());
    }
}

void FrameChannel::end(const std::string& reason) {
    if (fd_ < 0) return;
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    ::close(fd_);
    // Set before the hook runs, so a hook that calls send or end finds a closed channel.
    fd_ = -1;
    outbox_.clear();
    if (hooks_.ended) hooks_.ended(reason);
}

} // namespace vvx::setup
