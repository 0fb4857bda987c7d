#pragma once
// The serial port that speaks the ESP32 ROM loader's protocol: opens the stick's adapter at
// 115200 baud for exclusive use, restarts the chip into the loader or its application with the
// modem lines, synchronises, and exchanges one command and its response at a time under a
// deadline. Blocking; used by one thread for one installation.

#include "app/accessory/ModemLines.h"
#include "app/accessory/Slip.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory::StickFlasher {

struct CommandResult {
    std::uint32_t value = 0;
    std::vector<std::uint8_t> data; // without the status bytes
};

// What the installer drives; ROMPort is the real one.
class StickFlashPort {
  public:
    virtual ~StickFlashPort() = default;
    virtual void reset(bool intoBootloader) = 0;
    virtual void sync() = 0;
    virtual std::uint32_t readRegister(std::uint32_t address) = 0;
    virtual CommandResult command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                                  std::uint32_t checksum, std::chrono::milliseconds timeout) = 0;
    // Releases exclusive use and closes; safe to call more than once.
    virtual void close() = 0;
};

class ROMPort final : public StickFlashPort {
  public:
    // Throws Failure when the port cannot be opened or configured.
    ROMPort(const std::string& path, ModemLines& lines);
    ~ROMPort() override;
    ROMPort(const ROMPort&) = delete;
    ROMPort& operator=(const ROMPort&) = delete;

    void reset(bool intoBootloader) override;
    void sync() override;
    std::uint32_t readRegister(std::uint32_t address) override;
    CommandResult command(std::uint8_t opcode, std::span<const std::uint8_t> data,
                          std::uint32_t checksum, std::chrono::milliseconds timeout) override;
    void close() override;

    static constexpr int kSyncAttempts = 3;
    static constexpr int kSyncsPerAttempt = 5;

  private:
    using Deadline = std::int64_t; // monotonic nanoseconds

    CommandResult exchange(std::uint8_t opcode, std::span<const std::uint8_t> data,
                           std::uint32_t checksum, std::chrono::milliseconds timeout);
    void writeAll(std::span<const std::uint8_t> bytes, Deadline deadline);
    std::vector<std::uint8_t> readPacket(Deadline deadline);
    // Waits for events on the port in slices of at most a second; false once past deadline.
    bool waitFor(short events, Deadline deadline);

    int fd_ = -1;
    ModemLines& lines_;
    SlipDecoder decoder_;
};

} // namespace vvx::accessory::StickFlasher
