/*
 * Turns the stick's 10-byte advertisement into its firmware, link-mode flag and identity,
 * rejecting any other length or head and any firmware older than kOldestFirmware.
 */
#include "app/accessory/StickAdvertisement.h"

#include <array>
#include <cstdio>

namespace vvx::accessory {

namespace {

constexpr std::size_t kAdvertisementSize = 10;
constexpr std::array<std::uint8_t, 4> kHead{0xFF, 0xFF, 'V', 'V'};
constexpr std::uint8_t kOldestFirmware = 4;

} // namespace

std::optional<StickAdvertisement> parseStickAdvertisement(std::span<const std::uint8_t> data) {
    if (data.size() != kAdvertisementSize ||
        !std::equal(kHead.begin(), kHead.end(), data.begin()) || data[4] < kOldestFirmware)
        return std::nullopt;
    StickAdvertisement ad;
    ad.firmware = data[4];
    ad.linkMode = data[5] == 1;
    char digits[3];
    for (const auto byte : data.subspan(6)) {
        // Each identity byte becomes two upper-case digits, e.g. 0x0A gives "0A"; the third char
        // of digits holds snprintf's terminator.
        std::snprintf(digits, sizeof digits, "%02X", byte);
        ad.identity += digits;
    }
    return ad;
}

} // namespace vvx::accessory
