#pragma once
// The link to a stick plugged in by USB: its serial adapter at 1,500,000 baud carrying framed
// messages. Keeps the stick informed with heartbeats, decides readiness from its status, relays
// its log lines and asks it to show its update screen before the installer takes the port.
// Everything runs on the link reactor's thread.

#include "app/accessory/AccessoryLink.h"
#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryWire.h"
#include "app/accessory/LinkReactor.h"
#include "app/accessory/ModemLines.h"
#include "app/accessory/PortAccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory {

class AccessoryUSB final : public AccessoryLink {
  public:
    static constexpr std::int64_t kHeartbeatNanos = 300'000'000;
    static constexpr std::int64_t kReadyWindowNanos = 2'000'000'000;
    static constexpr std::int64_t kUpdateScreenTimeoutNanos = 2'000'000'000;
    static constexpr std::size_t kReadChunk = 8192;
    // Control frames waiting for the port to drain; beyond this a stalled stick loses them.
    static constexpr std::size_t kMaxPendingWrite = 16384;

    // Opens path and starts reading and the heartbeat timer; none when the port cannot be
    // opened (an error the user can fix is explained through notice).
    static std::unique_ptr<AccessoryUSB> open(const std::string& path, LinkReactor& reactor,
                                              ModemLines& lines, PortAccessNotice& notice);
    // Stops watching the port and closes it without calling anything; the owner normally
    // closes first.
    ~AccessoryUSB() override;
    AccessoryUSB(const AccessoryUSB&) = delete;
    AccessoryUSB& operator=(const AccessoryUSB&) = delete;

    AccessoryTransport kind() const noexcept override { return AccessoryTransport::usb; }
    bool ready() const noexcept override { return ready_; }
    // Both write nothing until the manager has adopted the stick.
    void send(AccessoryWire::Command command, std::span<const std::uint8_t> payload) override;
    void sendAudio(std::span<const std::uint8_t> packet) override;

    // A frame the manager sends whether or not the stick is adopted (pairing key, unpair).
    void sendFrame(AccessoryWire::Frame code, std::span<const std::uint8_t> payload);

    const std::string& path() const noexcept { return path_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    bool attached() const noexcept { return attached_; }
    void setAttached(bool attached) noexcept { attached_ = attached; }

    // The timer's work, also called right after adoption so readiness need not wait a tick.
    void heartbeat();
    // Asks the stick for its update screen; done gets whether it answered ready within 2 s.
    void prepareForUpdate(std::function<void(bool)> done);
    // Closes the port; safe to call more than once.
    void close();

    // Called on the reactor's thread; none of them may destroy the link.
    std::function<void(const AccessoryStatus&)> onStatus;
    std::function<void(std::span<const std::uint8_t>)> onAudio;
    std::function<void(bool)> onReady;
    std::function<void(const AccessoryWire::Announce&)> onAnnounce;
    std::function<void(std::uint8_t result, std::uint32_t keyID)> onPairResult;
    std::function<void()> onClosed;

  private:
    AccessoryUSB(std::string path, int fd, LinkReactor& reactor);

    void onEvents(std::uint32_t events);
    void readAvailable();
    void flushPending();
    void dispatch(std::uint8_t code, std::span<const std::uint8_t> payload);
    void write(std::span<const std::uint8_t> frame, bool audio);
    void finishUpdateScreen(bool ready);
    void scheduleHeartbeat(std::int64_t due);
    void stopWatching();

    std::string path_;
    int fd_;
    LinkReactor& reactor_;
    AccessoryWire::FrameScanner scanner_;
    std::vector<std::uint8_t> pendingWrite_;
    bool attached_ = false;
    bool ready_ = false;
    std::function<void(bool)> updateScreenDone_;
    platform::TimerHandle updateScreenTimeout_;
    platform::TimerHandle heartbeatTimer_;
    platform::TimerHandle quietTimer_;
    std::int64_t lastStatus_;
    std::int64_t lastAudioSent_;
};

} // namespace vvx::accessory
