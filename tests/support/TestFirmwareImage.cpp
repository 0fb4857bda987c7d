/*
 * Builds firmware files for tests: a 4-byte little-endian manifest length, the JSON manifest text,
 * then a payload of zlib-deflated region contents laid back to back. standard() creates four
 * regions with deterministic contents and records each region's uncompressed size, payload start,
 * compressed length and MD5 in the manifest. setContent swaps one region's bytes and recomputes
 * every region entry so the manifest keeps matching the payload. file() serializes the current
 * manifest and payload.
 */
#include "tests/support/TestFirmwareImage.h"

#include "app/accessory/FirmwareImage.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace vvx::testing {

// Deterministic pseudo-random bytes from a 32-bit xorshift (shifts 13, 17, 5); each byte is the
// low 8 bits of the state, and seed 0 starts from state 1.
std::vector<std::uint8_t> noiseBytes(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// compressBound gives the worst-case size; compress2 writes zlib format at level 9 and sets len to
// the real size, which the resize trims to.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& bytes) {
    uLongf len = ::compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(len);
    if (::compress2(out.data(), &len, bytes.data(), static_cast<uLong>(bytes.size()), 9) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(len);
    return out;
}

std::vector<std::uint8_t>
TestFirmwareImage::fileWithManifest(const std::string& text,
                                    const std::vector<std::uint8_t>& payload) {
    // Example: a 300-byte manifest (0x12C) begins the file with bytes 0x2C 0x01 0x00 0x00, then
    // the text from offset 4 and the payload from 304.
    std::vector<std::uint8_t> f(4 + text.size() + payload.size());
    for (std::size_t i = 0; i < 4; ++i)
        f[i] = static_cast<std::uint8_t>(text.size() >> (8 * i));
    std::copy(text.begin(), text.end(), f.begin() + 4);
    std::copy(payload.begin(), payload.end(),
              f.begin() + 4 + static_cast<std::ptrdiff_t>(text.size()));
    return f;
}

// The whole payload is rebuilt in manifest order because a changed compressed length shifts the
// start of every later region; contents.at throws if a region's name has no content.
void TestFirmwareImage::setContent(const std::string& name, std::vector<std::uint8_t> content) {
    contents[name] = std::move(content);
    payload.clear();
    for (auto& region : manifest["regions"]) {
        const auto& bytes = contents.at(region["name"].get<std::string>());
        auto z = deflated(bytes);
        region["size"] = bytes.size();
        region["start"] = payload.size();
        region["length"] = z.size();
        region["md5"] = accessory::StickFlasher::md5Hex(bytes);
        payload.insert(payload.end(), z.begin(), z.end());
    }
}

std::vector<std::uint8_t> TestFirmwareImage::file() const {
    return fileWithManifest(manifest.dump(), payload);
}

// bootloader and app are noise from different seeds, partitions is a constant 0xAA fill, and
// settings is 512 patterned bytes (i * 3, wrapping at 256) followed by 0xFF; only settings is
// marked installOnly.
TestFirmwareImage TestFirmwareImage::standard(int version, std::uint32_t seed) {
    struct Spec {
        const char* name;
        std::int64_t offset;
        std::vector<std::uint8_t> content;
    };
    std::vector<std::uint8_t> settings(8192, 0xFF);
    for (std::size_t i = 0; i < 512; ++i)
        settings[i] = static_cast<std::uint8_t>(i * 3);
    std::vector<Spec> specs{
        {"bootloader", 0x1000, noiseBytes(5000, seed)},
        {"partitions", 0x8000, std::vector<std::uint8_t>(3072, 0xAA)},
        {"settings", 0x9000, settings},
        {"app", 0x10000, noiseBytes(3500, seed + 7)},
    };
    TestFirmwareImage image;
    image.manifest = {{"version", version},
                      {"chip", "ESP32-PICO-D4"},
                      {"flash", 4194304},
                      {"regions", nlohmann::json::array()}};
    for (auto& s : specs) {
        auto z = deflated(s.content);
        // start is the payload size before this region is appended, so the first region starts at
        // 0 and the second at the first's compressed length.
        image.manifest["regions"].push_back({{"name", s.name},
                                             {"offset", s.offset},
                                             {"size", s.content.size()},
                                             {"start", image.payload.size()},
                                             {"length", z.size()},
                                             {"md5", accessory::StickFlasher::md5Hex(s.content)},
                                             {"installOnly", std::string(s.name) == "settings"}});
        image.payload.insert(image.payload.end(), z.begin(), z.end());
        image.contents[s.name] = std::move(s.content);
    }
    return image;
}

} // namespace vvx::testing
