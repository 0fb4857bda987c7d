/*
 * Drives the ROM loader through a StickFlashPort: run syncs, checks the chip and eFuses, attaches
 * and sets up the flash, writes each chosen region block by block and checks its MD5, then
 * restarts the stick. An update writes only the region named "app", after proving the other boot
 * regions already match the image and before proving the install-only regions hash as they did.
 * flash wraps run so the port is closed whether it succeeds or throws.
 */
#include "app/accessory/StickFlasher.h"

#include "app/accessory/RomLoaderProtocol.h"
#include "platform/Log.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>

namespace vvx::accessory::StickFlasher {

namespace {

// Little-endian: 0x01020304 is appended as 04 03 02 01, the byte order of every command word built
// by words.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (auto v : values)
        put32(out, v);
    return out;
}

std::uint32_t u32(std::int64_t v) {
    return static_cast<std::uint32_t>(v);
}

bool bit(std::uint32_t word, int n) {
    return (word >> n) & 1u;
}

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void checkChip(StickFlashPort& port) {
    using namespace RomLoader;
    if (port.readRegister(kChipDetectRegister) != kEsp32ChipMagic)
        throw Failure("This device is not a supported ESP32 stick.");
    std::uint32_t w3 = port.readRegister(kEfuseWord3);
    if (bit(w3, 2) || ((w3 >> 9) & 7u) != kPackagePicoD4)
        throw Failure("This firmware requires an M5StickC Plus with an ESP32-PICO-D4.");
    std::uint32_t w5 = port.readRegister(kEfuseWord5);
    std::uint32_t date = port.readRegister(kApbDateRegister);
    if (bit(w3, 15) && bit(w5, 20) && bit(date, 31))
        throw Failure(
            "This firmware is for the original M5StickC Plus, not a newer PICO-V3 board.");
    std::uint32_t w6 = port.readRegister(kEfuseWord6);
    std::uint32_t w0 = port.readRegister(kEfuseWord0);
    bool secureBoot = bit(w6, 4) || bit(w6, 5);
    // Encryption counts as on when the 7-bit field at bit 20 of word 0 has an odd number of set
    // bits, e.g. 0b0000011 is off and 0b0000111 is on.
    bool encrypted = std::popcount((w0 >> 20) & 0x7Fu) % 2 == 1;
    if (secureBoot || encrypted)
        throw Failure("This stick has secure boot or flash encryption enabled and cannot use "
                      "this installer.");
    port.command(kSpiAttach, words({spiPinConfig(w5, w3), 0}), 0, kCommandTimeout);
}

void writeRegion(const Region& r, std::span<const std::uint8_t> payload, StickFlashPort& port,
                 std::int64_t& sent, std::int64_t total, const Progress& progress) {
    using namespace RomLoader;
    char line[200];
    std::snprintf(line, sizeof line, "Veilvox: stick install: writing %s at 0x%X", r.name.c_str(),
                  u32(r.offset));
    platform::logLine(line);
    const std::int64_t block = kFlashBlockSize;
    // Blocks count the payload bytes in r.length, rounded up, while the erase covers r.size
    // rounded up to whole blocks; a length of 2.5 blocks sends 3, the last one half full.
    std::int64_t blocks = (r.length + block - 1) / block;
    std::int64_t eraseSize = (r.size + block - 1) / block * block;
    port.command(kFlashDeflBegin,
                 words({u32(eraseSize), u32(blocks), kFlashBlockSize, u32(r.offset)}), 0,
                 kBeginTimeout);
    for (std::int64_t j = 0; j < blocks; ++j) {
        std::int64_t at = r.start + block * j;
        std::int64_t len = std::min(block, r.length - block * j);
        auto bytes = payload.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
        std::vector<std::uint8_t> data = words({u32(len), u32(j), 0, 0});
        data.insert(data.end(), bytes.begin(), bytes.end());
        // The checksum is the seed XORed with each payload byte of the block; the 16-byte header
        // in front of them is not included.
        std::uint32_t checksum = kChecksumSeed;
        for (std::uint8_t b : bytes)
            checksum ^= b;
        port.command(kFlashDeflData, data, checksum, kDataTimeout);
        sent += len;
        // Writes fill 95% of the bar: half the bytes sent gives 0.475, and the rest is kept for
        // the restart.
        if (progress) progress(static_cast<double>(sent) / static_cast<double>(total) * 0.95);
    }
    if (flashMD5(r, port) != lowered(r.md5))
        throw Failure("Firmware verification failed. Keep the stick connected and try again.");
    std::snprintf(line, sizeof line, "Veilvox: stick install: verified %s", r.name.c_str());
    platform::logLine(line);
}

void run(std::int64_t flashSize, const std::vector<Region>& regions,
         std::span<const std::uint8_t> payload, StickFlashPort& port, Mode mode,
         const Progress& progress) {
    using namespace RomLoader;
    port.sync();
    checkChip(port);
    // Flash size and the fixed geometry values are set before any MD5 query or write below touches
    // the flash.
    port.command(kSpiSetParams, words({0, u32(flashSize), 65536, kSectorSize, 256, 0xFFFF}), 0,
                 kCommandTimeout);

    std::map<std::string, std::string> savedSettings;
    if (mode == Mode::update) {
        // An update refuses to start unless every region that is neither install-only nor "app"
        // already holds the image's bytes, so nothing but the application changes.
        for (const auto& r : regions)
            if (!r.installOnly && r.name != "app" && flashMD5(r, port) != lowered(r.md5))
                throw Failure("This firmware needs a different bootloader or partition layout "
                              "and can’t be applied while preserving settings.");
        // Hashes of the install-only regions are taken before writing and compared after, keyed by
        // region name.
        for (const auto& r : regions)
            if (r.installOnly) savedSettings[r.name] = flashMD5(r, port);
    }

    std::vector<const Region*> toWrite;
    for (const auto& r : regions)
        if (mode == Mode::install || r.name == "app") toWrite.push_back(&r);
    std::int64_t total = 0, sent = 0;
    for (const Region* r : toWrite)
        total += r->length;
    for (const Region* r : toWrite)
        writeRegion(*r, payload, port, sent, total, progress);

    if (mode == Mode::update)
        for (const auto& r : regions)
            if (r.installOnly && flashMD5(r, port) != savedSettings[r.name])
                throw Failure(
                    "The firmware was written, but the saved settings could not be verified.");

    port.reset(false);
    if (progress) progress(1.0);
}

} // namespace

std::uint32_t spiPinConfig(std::uint32_t word5, std::uint32_t word3) noexcept {
    std::uint32_t low = word5 & 0xFFFFFu;
    // Low 20 bits of 0 or 1 are returned as they are; any other value is unpacked as five pin
    // numbers.
    if (low == 0 || low == 1) return low;
    // Pins from 30 up shift by 2, so 30 becomes 32; each pin takes a 6-bit field, e.g. clk 6 and q
    // 17 give 6 | 17 << 6.
    auto pin = [](std::uint32_t v) { return v < 30 ? v : v + 2; };
    std::uint32_t clk = pin(word5 & 0x1F), q = pin((word5 >> 5) & 0x1F),
                  d = pin((word5 >> 10) & 0x1F), cs = pin((word5 >> 15) & 0x1F),
                  hd = pin((word3 >> 4) & 0x1F);
    return clk | q << 6 | d << 12 | cs << 18 | hd << 24;
}

std::string flashMD5(const Region& region, StickFlashPort& port) {
    using namespace RomLoader;
    auto result = port.command(kSpiFlashMd5, words({u32(region.offset), u32(region.size), 0, 0}), 0,
                               kMd5Timeout);
    // The reply carries the digest as text; anything but 32 hex digits throws, and the result is
    // lowered to match the lowered manifest digests.
    std::string hex(result.data.begin(), result.data.end());
    bool valid =
        hex.size() == 32 && std::all_of(hex.begin(), hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    if (!valid) throw Failure("The stick returned an invalid firmware verification result.");
    return lowered(hex);
}

void flash(std::int64_t flashSize, const std::vector<Region>& regions,
           std::span<const std::uint8_t> payload, StickFlashPort& port, Mode mode,
           const Progress& progress) {
    try {
        run(flashSize, regions, payload, port, mode, progress);
    } catch (...) {
        // Closed before rethrowing so a failed install leaves the serial device free for the next
        // attempt.
        port.close();
        throw;
    }
    port.close();
}

void flashStickFirmware(const Image& image, const std::string& path, Mode mode,
                        const Progress& progress, ModemLines& lines) {
    ROMPort port(path, lines);
    flash(image.manifest.flash, image.manifest.regions, image.payload, port, mode, progress);
}

} // namespace vvx::accessory::StickFlasher
