#pragma once
// Bytes as lower-case hexadecimal text, for tests that compare with what a tool or a log says.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vvx::testing {

inline std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    char digits[3];
    for (const auto byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

} // namespace vvx::testing
