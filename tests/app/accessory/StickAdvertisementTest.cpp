// The stick's advertisement: which manufacturer data counts as a stick, and BlueZ's form of it.

#include "app/accessory/StickAdvertisement.h"
#include "platform/bluetooth/BlueZObjects.h"

#include <gtest/gtest.h>

namespace {

using namespace vvx::accessory;
using Bytes = std::vector<std::uint8_t>;

// Ten bytes the tests treat as a stick in link mode. By the cases below, bytes 0–1 are the
// company, 2–3 the product mark, 4 the firmware (5 here), 5 the link-mode flag (1) and 6–9 the
// identity.
const Bytes kLinking{0xFF, 0xFF, 'V', 'V', 0x05, 0x01, 0x0A, 0x1B, 0x2C, 0x3D};

// Returns a copy of kLinking with one byte replaced, so each case differs from the valid
// advertisement in exactly one place; index must stay below 10.
Bytes with(std::size_t index, std::uint8_t value) {
    Bytes out = kLinking;
    out[index] = value;
    return out;
}

// A link-mode byte of 1 gives true, while 0 and 2 both give false. Firmware 4 is accepted and 3 is
// not, and any length other than ten bytes is not a stick.
TEST(StickAdvertisement, ParseTable) {
    struct Case {
        const char* what;
        Bytes data;
        std::optional<bool> linkMode; // none: not a stick
    };
    Bytes nine(kLinking.begin(), kLinking.end() - 1);
    Bytes eleven = kLinking;
    eleven.push_back(0);
    const Case cases[] = {
        {"a stick in link mode", kLinking, true},
        {"link-mode byte 0", with(5, 0), false},
        {"link-mode byte 2", with(5, 2), false},
        {"firmware 4, the oldest", with(4, 4), true},
        {"firmware 3", with(4, 3), std::nullopt},
        {"9 bytes", nine, std::nullopt},
        {"11 bytes", eleven, std::nullopt},
        {"no data", {}, std::nullopt},
        {"another company", with(0, 0x4C), std::nullopt},
        {"another company, high byte", with(1, 0x00), std::nullopt},
        {"another product mark", with(3, 'W'), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ad = parseStickAdvertisement(c.data);
        // Folds "not a stick" and the link-mode flag into one optional<bool>, so each case is a
        // single comparison.
        const auto linkMode = ad ? std::optional<bool>(ad->linkMode) : std::nullopt;
        EXPECT_EQ(linkMode, c.linkMode) << c.what;
    }
}

// The identity is bytes 6–9 as uppercase hex: 0x0A 0x1B 0x2C 0x3D gives "0A1B2C3D", and setting
// byte 9 to 0xF0 changes only the last two characters.
TEST(StickAdvertisement, FirmwareAndIdentity) {
    const auto ad = parseStickAdvertisement(kLinking);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->firmware, 5);
    EXPECT_EQ(ad->identity, "0A1B2C3D");
    EXPECT_EQ(parseStickAdvertisement(with(9, 0xF0))->identity, "0A1B2CF0");
}

std::optional<Bytes> manufacturerData(const std::map<std::uint16_t, Bytes>& byCompany) {
    return vvx::platform::bluez::onAir(byCompany, kStickCompanyId);
}

TEST(StickAdvertisement, BlueZFormIsPutBackTogether) {
    // BlueZ reports the 8 bytes after the company identifier under the identifier 0xFFFF.
    const Bytes afterCompany(kLinking.begin() + 2, kLinking.end());
    EXPECT_EQ(manufacturerData({{0xFFFF, afterCompany}}), kLinking);
    // The stick's entry wins over another company's; another company alone stays itself.
    EXPECT_EQ(manufacturerData({{0x004C, {1, 2}}, {0xFFFF, afterCompany}}), kLinking);
    // An entry from another company comes back with its identifier prefixed low byte first: 0x004C
    // becomes 0x4C 0x00 ahead of the payload.
    EXPECT_EQ(manufacturerData({{0x004C, {1, 2}}}), (Bytes{0x4C, 0x00, 1, 2}));
    // The stick's eight bytes under another identifier don't parse, so the company prefix is what
    // the check rests on.
    EXPECT_FALSE(parseStickAdvertisement(*manufacturerData({{0x004C, afterCompany}})));
    EXPECT_FALSE(manufacturerData({}));
}

} // namespace
