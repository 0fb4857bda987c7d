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
        std::snprintf(digits, sizeof digits, "%02X", byte);
        ad.identity += digits;
    }
    return ad;
}

std::optional<std::vector<std::uint8_t>>
manufacturerData(const std::map<std::uint16_t, std::vector<std::uint8_t>>& byCompany) {
    if (byCompany.empty()) return std::nullopt;
    const auto stick = byCompany.find(kStickCompanyId);
    const auto& [company, bytes] = stick != byCompany.end() ? *stick : *byCompany.begin();
    std::vector<std::uint8_t> data{static_cast<std::uint8_t>(company & 0xFF),
                                   static_cast<std::uint8_t>(company >> 8)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

} // namespace vvx::accessory
