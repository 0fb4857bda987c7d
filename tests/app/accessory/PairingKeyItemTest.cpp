// The pairing key's keyring item, on the in-memory keyring.

#include "app/accessory/AccessorySession.h"
#include "platform/Log.h"
#include "platform/keyring/MemoryKeyring.h"

#include "tests/support/HexText.h"

#include <gtest/gtest.h>

namespace {

using vvx::accessory::AccessorySession;
using vvx::platform::LogCapture;
using vvx::platform::MemoryKeyring;
using vvx::testing::hexText;

// Setting the first byte apart from the fill keeps the key from being one repeated byte.
AccessorySession::Key keyOf(std::uint8_t fill) {
    AccessorySession::Key key{};
    key.fill(fill);
    key[0] = 0xC3;
    return key;
}

// storePairingKey returns nothing on success and a message on failure, so ASSERT_FALSE means the
// key was stored. The second store replaces the first, leaving one item that holds 0x22.
TEST(PairingKeyItem, StoreReplaceReadDelete) {
    MemoryKeyring keyring;
    EXPECT_FALSE(AccessorySession::storedPairingKey(keyring));
    ASSERT_FALSE(AccessorySession::storePairingKey(keyring, keyOf(0x11)));
    ASSERT_FALSE(AccessorySession::storePairingKey(keyring, keyOf(0x22)));
    EXPECT_EQ(AccessorySession::storedPairingKey(keyring), keyOf(0x22));
    EXPECT_EQ(keyring.size(), 1u);
    AccessorySession::deletePairingKey(keyring);
    EXPECT_FALSE(AccessorySession::storedPairingKey(keyring));
    AccessorySession::deletePairingKey(keyring); // absent: no failure, nothing to report
}

TEST(PairingKeyItem, ItemOfAnotherLengthIsNoKey) {
    // Keyring data of any of these lengths reads as no key, and the log says the stick counts as
    // unpaired.
    for (const std::size_t length : {0u, 15u, 17u, 32u}) {
        MemoryKeyring keyring;
        keyring.put(AccessorySession::pairingKeyItem(), std::vector<std::uint8_t>(length, 0x5A));
        const LogCapture log;
        EXPECT_FALSE(AccessorySession::storedPairingKey(keyring)) << length;
        EXPECT_TRUE(log.contains("counts as unpaired")) << length;
    }
}

TEST(PairingKeyItem, WithoutAKeyringTheStickIsUnpairedAndTheLogSaysWhy) {
    MemoryKeyring keyring;
    const auto key = keyOf(0x33);
    ASSERT_FALSE(AccessorySession::storePairingKey(keyring, key));
    // From here the keyring refuses every call, while the key stored above stays in it.
    keyring.setUnavailable("org.freedesktop.secrets is not provided");

    const LogCapture log;
    EXPECT_FALSE(AccessorySession::storedPairingKey(keyring));
    EXPECT_EQ(AccessorySession::storePairingKey(keyring, key),
              "Veilvox couldn’t store the pairing key: org.freedesktop.secrets is not provided. "
              "Start your desktop’s keyring, then pair again.");
    AccessorySession::deletePairingKey(keyring);
    EXPECT_TRUE(log.contains("Veilvox: The stick counts as unpaired because the keyring is "
                             "unavailable (org.freedesktop.secrets is not provided)."));
    EXPECT_TRUE(log.contains("Veilvox: The pairing key could not be saved in the keyring"));
    EXPECT_TRUE(log.contains("could not be removed from the keyring"));
    // Failures are logged without ever writing the key as hex text.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(hexText(key)), std::string::npos) << line;

    // Once the keyring is available again, the key stored before the outage reads back unchanged,
    // so the failed store and delete left it as it was.
    keyring.setUnavailable(std::nullopt);
    EXPECT_EQ(AccessorySession::storedPairingKey(keyring), key);
}

} // namespace
