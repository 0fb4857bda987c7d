#pragma once
// The ESP32 ROM loader's serial protocol as the installer uses it: opcodes, the registers and
// eFuse words it reads, and the values it expects. The simulated loader in the tests reads the
// same constants.

#include <array>
#include <chrono>
#include <cstdint>

namespace vvx::accessory::RomLoader {

using namespace std::chrono_literals;

enum Opcode : std::uint8_t {
    kFlashDeflBegin = 0x10,
    kFlashDeflData = 0x11,
    kSync = 0x08,
    kReadReg = 0x0A,
    kSpiSetParams = 0x0B,
    kSpiAttach = 0x0D,
    kSpiFlashMd5 = 0x13,
};

inline constexpr std::uint8_t kRequest = 0x00;
inline constexpr std::uint8_t kResponse = 0x01;
// Direction, opcode, 16-bit size and 32-bit checksum or value, before the data.
inline constexpr std::size_t kHeaderSize = 8;
// Bytes closing every response's data: status (0 = success), error code and two more.
inline constexpr std::size_t kStatusSize = 4;
inline constexpr std::size_t kMaxPacket = 4096;
inline constexpr std::uint8_t kChecksumSeed = 0xEF;

inline constexpr std::uint32_t kChipDetectRegister = 0x40001000;
inline constexpr std::uint32_t kEsp32ChipMagic = 0x00F01D83;
inline constexpr std::uint32_t kEfuseWord0 = 0x3FF5A000;
inline constexpr std::uint32_t kEfuseWord3 = 0x3FF5A00C;
inline constexpr std::uint32_t kEfuseWord5 = 0x3FF5A014;
inline constexpr std::uint32_t kEfuseWord6 = 0x3FF5A018;
inline constexpr std::uint32_t kApbDateRegister = 0x3FF6607C;
inline constexpr std::uint32_t kPackagePicoD4 = 5;

inline constexpr std::uint32_t kFlashBlockSize = 1024;
inline constexpr std::uint32_t kSectorSize = 4096;

inline constexpr std::chrono::milliseconds kSyncTimeout = 300ms;
inline constexpr std::chrono::milliseconds kCommandTimeout = 3s;
inline constexpr std::chrono::milliseconds kBeginTimeout = 45s;
inline constexpr std::chrono::milliseconds kDataTimeout = 10s;
inline constexpr std::chrono::milliseconds kMd5Timeout = 30s;

// SYNC's data: 07 07 12 20, then 32 bytes of 0x55.
constexpr std::array<std::uint8_t, 36> syncData() {
    std::array<std::uint8_t, 36> d{};
    d[0] = 0x07;
    d[1] = 0x07;
    d[2] = 0x12;
    d[3] = 0x20;
    for (std::size_t i = 4; i < d.size(); ++i)
        d[i] = 0x55;
    return d;
}

} // namespace vvx::accessory::RomLoader
