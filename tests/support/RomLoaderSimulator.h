#pragma once
// The ESP32 ROM loader behind the stick's serial adapter, on the master end of a
// pseudo-terminal and on its own thread (the installer blocks its caller). It answers SYNC as
// the loader does (several times), serves registers and eFuse words, attaches the SPI flash,
// inflates deflated writes into a 4 MiB flash and reports MD5s, recording every command as a
// line of its script. Faults: a failed status, garbage around answers, hang-up, silence.

#include "tests/support/PseudoTerminal.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vvx::testing {

class RomLoaderSimulator {
  public:
    struct Options {
        std::map<std::uint32_t, std::uint32_t> registers = defaultRegisters();
        std::uint8_t failOpcode = 0;  // answer this command with status 1 ...
        std::uint8_t failCode = 5;    // ... and this error code
        std::uint8_t hangUpOn = 0;    // pull the cable when this command arrives
        std::uint8_t silentOn = 0;    // never answer this command
        bool garbage = false;         // noise, broken packets and stale answers before each one
        bool invalidMd5 = false;      // MD5 answers that are not 32 hex digits
        bool corruptWrites = false;   // flash keeps a flipped bit of every written region
        bool clobberSettings = false; // writing the app also overwrites the next sector

        static std::map<std::uint32_t, std::uint32_t> defaultRegisters();
    };

    explicit RomLoaderSimulator(Options options);
    ~RomLoaderSimulator();
    RomLoaderSimulator(const RomLoaderSimulator&) = delete;
    RomLoaderSimulator& operator=(const RomLoaderSimulator&) = delete;

    const std::string& path() const noexcept { return pty_.slavePath(); }
    // One line per command received: "SYNC", "READ_REG 0x3FF5A00C", "SPI_ATTACH 0x0",
    // "SPI_SET_PARAMS 4194304", "BEGIN 5120 5 0x1000", "DATA 0 1024", "MD5 0x1000 5000".
    std::vector<std::string> script() const;
    std::vector<std::uint8_t> flash(std::uint32_t offset, std::size_t size) const;
    void writeFlash(std::uint32_t offset, std::span<const std::uint8_t> bytes);

    static constexpr std::size_t kFlashSize = 4 * 1024 * 1024;

  private:
    void loop();
    void handle(const std::vector<std::uint8_t>& packet);
    void respond(std::uint8_t opcode, std::uint32_t value, std::span<const std::uint8_t> data,
                 std::uint8_t status = 0, std::uint8_t error = 0);
    void sendGarbage();
    void note(std::string line);

    Options options_;
    PseudoTerminal pty_;
    mutable std::mutex mutex_; // guards script_ and flash_
    std::vector<std::string> script_;
    std::vector<std::uint8_t> flash_;

    // The loader thread's own state.
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
    std::uint32_t writeAt_ = 0;
    std::uint32_t nextSeq_ = 0;
    std::uint32_t regionStart_ = 0;
    bool hungUp_ = false;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace vvx::testing
