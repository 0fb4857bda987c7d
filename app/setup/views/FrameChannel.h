#pragma once
// One end of the socket between the application and the set-up page's process, on the main
// loop: frames out are queued and written as the socket takes them, frames in are handed on as
// they complete. Nothing here blocks, except flush(), for a process about to end.

#include "app/setup/SetupFrames.h"

#include <QSocketNotifier>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace vvx::setup {

class FrameChannel {
  public:
    struct Hooks {
        std::function<void(const Frame&)> frame;
        // The other side hung up, the socket failed or the other side broke the format (the
        // reason says which). Called once; the channel sends and takes nothing after it.
        std::function<void(const std::string& reason)> ended;
    };

    // Takes over fd, a connected stream socket, and closes it when done.
    FrameChannel(int fd, std::initializer_list<FrameType> accepted, Hooks hooks);
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    void send(FrameType type, std::string_view payload = {});
    // Writes what is queued, waiting for the socket as long as it takes.
    void flush();
    bool isOpen() const { return fd_ >= 0; }

  private:
    // Runs a notifier's work, noting that the notifier must outlive a hook that deletes us.
    void dispatch(const std::function<void()>& work);
    void readReady();
    void writeQueued();
    void end(const std::string& reason);

    int fd_;
    FrameReader reader_;
    Hooks hooks_;
    std::string outbox_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    // A hook may delete the channel; what runs after it checks this first.
    bool dispatching_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vvx::setup
