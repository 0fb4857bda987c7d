#pragma once
// The stick firmware image the application carries: a little-endian manifest length, a JSON
// manifest, then each region's zlib stream. Parsing proves every region: layout in the stick's
// 4 MiB flash, inflated size and MD5. The image carries no signature, so it is only ever read
// from the application's own resources.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vvx::accessory::StickFlasher {

struct Region {
    std::string name;
    std::int64_t offset = 0; // byte address in the stick's flash
    std::int64_t size = 0;   // uncompressed bytes
    std::int64_t start = 0;  // of the compressed bytes, in the payload
    std::int64_t length = 0; // compressed bytes
    std::string md5;         // of the uncompressed bytes, 32 hex digits in either case
    bool installOnly = false;
};

struct Manifest {
    std::int64_t version = 0;
    std::string chip;
    std::int64_t flash = 0;
    std::vector<Region> regions;
};

struct Image {
    Manifest manifest;
    std::vector<std::uint8_t> payload;

    // Throws Failure for an image that fails a check; a manifest that is not the JSON expected
    // (bad syntax, missing key, wrong type, integer out of range) throws the JSON library's
    // error unchanged.
    static Image parse(std::span<const std::uint8_t> file);
};

inline constexpr std::int64_t kStickFlashSize = 4 * 1024 * 1024;
inline constexpr const char* kStickChip = "ESP32-PICO-D4";

// The image among the application's resources ("stick-firmware.bin"), parsed; ImageMissing,
// saying where to put one, when there is none.
Image loadBundledFirmware();

// MD5 of bytes as 32 lower-case hex digits.
std::string md5Hex(std::span<const std::uint8_t> bytes);

} // namespace vvx::accessory::StickFlasher
