/*
 * Assembles unsigned integers from bytes in a fixed order, whatever the host's endianness: the
 * little-endian readers put p[0] lowest, readBig32 puts it highest.
 */
#pragma once
// Fixed-width integers read from byte buffers. Callers check the bounds first.

#include <cstdint>

namespace vvx::engine {

inline std::uint16_t readLittle16(const std::uint8_t* p) noexcept {
    // The bytes promote to int before the shift, so the high byte is kept; 0x34 then 0x12 give
    // 0x1234.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t readLittle32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t readLittle64(const std::uint8_t* p) noexcept {
    return static_cast<std::uint64_t>(readLittle32(p)) |
           static_cast<std::uint64_t>(readLittle32(p + 4)) << 32;
}

inline std::uint32_t readBig32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

} // namespace vvx::engine
