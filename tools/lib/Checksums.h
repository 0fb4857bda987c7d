#pragma once
// The checksums of the ZIP and PNG formats.

#include <cstdint>
#include <span>

namespace vvx::tools {

// CRC-32 (ISO 3309, reflected polynomial 0xEDB88320), as ZIP records and PNG chunks use it.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
// Adler-32, the zlib stream's trailer.
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

} // namespace vvx::tools
