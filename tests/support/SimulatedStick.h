#pragma once
// The stick's firmware as the link's peer, on the master end of a pseudo-terminal and on the
// link's own reactor, so its timers run on the same virtual clock. It announces itself when
// started, sends status once the Mac's heartbeats arrive, answers pairing and the update
// screen, records every frame the Mac sends, and can misbehave on request.

#include "app/accessory/AccessoryStatus.h"
#include "app/accessory/AccessoryWire.h"
#include "app/accessory/LinkReactor.h"
#include "tests/support/PseudoTerminal.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vvx::testing {

class SimulatedStick {
  public:
    struct Options {
        std::uint8_t firmware = 6;
        std::uint8_t protocolVersion = 1;
        bool paired = false;
        std::uint32_t storedKeyID = 0;
        std::array<std::uint8_t, 4> serial{0x0A, 0x0B, 0x0C, 0x0D};

        // Misbehaviours.
        bool announce = true;                           // false: never announces
        std::int64_t statusPeriodNanos = 1'000'000'000; // above 2 s: status comes late
        bool declinePairing = false;    // the user declines the offered key on the stick
        bool wrongKeyID = false;        // accepts, but reports another key's ID
        bool garbage = false;           // noise and broken frames between its frames
        bool answerUpdateScreen = true; // only firmware above 4 knows the update screen
    };

    struct Received {
        accessory::AccessoryWire::Frame code;
        std::vector<std::uint8_t> payload;
    };

    SimulatedStick(accessory::LinkReactor& reactor, Options options);
    ~SimulatedStick();
    SimulatedStick(const SimulatedStick&) = delete;
    SimulatedStick& operator=(const SimulatedStick&) = delete;

    const std::string& path() const noexcept { return pty_.slavePath(); }
    // The port was opened: boot messages and the announce go out.
    void start();

    // What the Mac sent, in order.
    const std::vector<Received>& received() const noexcept { return received_; }
    std::size_t count(accessory::AccessoryWire::Frame code) const;
    void clearReceived() { received_.clear(); }
    // Bytes read that belonged to no whole frame: a frame sent in part, or noise.
    std::size_t strayBytes() const noexcept;

    accessory::AccessoryStatus status; // what the next status message says
    void sendStatus();
    void sendFrame(accessory::AccessoryWire::Frame code, std::span<const std::uint8_t> payload);
    void sendText(const std::string& text);
    void sendRaw(std::span<const std::uint8_t> bytes);
    // Stops reading the port (the stick hangs), so the Mac's writes back up; resumes on false.
    void stallReading(bool stalled);
    // Half a status frame, then the cable is pulled.
    void unplugMidFrame();

    bool paired() const noexcept { return options_.paired; }

  private:
    void onReadable();
    void handle(std::uint8_t code, std::span<const std::uint8_t> payload);
    void scheduleStatus();
    std::vector<std::uint8_t> statusBytes() const;
    void write(std::span<const std::uint8_t> bytes);

    accessory::LinkReactor& reactor_;
    Options options_;
    PseudoTerminal pty_;
    accessory::AccessoryWire::FrameScanner scanner_;
    std::vector<Received> received_;
    std::size_t bytesRead_ = 0;
    std::size_t frameBytes_ = 0;
    bool macPresent_ = false;
    bool watching_ = false;
    platform::TimerHandle statusTimer_;
    platform::TimerHandle replyTimer_;
    std::uint32_t noise_ = 0x1234567;
};

// Status bytes as the firmware lays them out.
std::vector<std::uint8_t> encodeStatus(const accessory::AccessoryStatus& status);

} // namespace vvx::testing
