// The sealed session against golden values computed apart, with python3-cryptography
// (session_vectors.py in this folder), and its counter, nonce and proof rules.

#include "app/accessory/AccessorySession.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vvx::accessory {

// Moves a session's send counter to where a test needs it: billions of seals are out of reach.
class AccessorySessionTestPeer {
  public:
    static void setTxCounter(AccessorySession& session, std::uint32_t value) {
        session.txCounter_ = value;
    }
};

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes range(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

const Bytes kKey = range(0x00, 16);
const Bytes kDeviceNonce = range(0xA0, 16);
const Bytes kCommand{0x01, 0x02, 0x03, 0x04, 0x05};
const Bytes kLongPayload = range(0x00, 40);

namespace golden {
const Bytes kMacResponse{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,
                         0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x2D, 0xB7, 0x06, 0x1D, 0xFA, 0x29,
                         0x48, 0x28, 0x1A, 0x50, 0x37, 0x6D, 0x76, 0xF9, 0x52, 0x21};
const Bytes kStickProof{0x19, 0x7A, 0xC2, 0x3B, 0x53, 0x5D, 0x98, 0xBC,
                        0xBB, 0x28, 0x6B, 0xF6, 0x7E, 0x4E, 0x85, 0x44};
const Bytes kMacFrame1{0x01, 0x00, 0x00, 0x00, 0x24, 0x34, 0xE1,
                       0xD9, 0xAF, 0xAF, 0xD6, 0x47, 0x09};
const Bytes kMacFrame2Long{0x02, 0x00, 0x00, 0x00, 0x67, 0x83, 0xF6, 0x56, 0x7D, 0x4E, 0x68, 0xC0,
                           0x53, 0xA0, 0xFC, 0xC1, 0xC7, 0x9D, 0x44, 0x21, 0xDE, 0x69, 0x61, 0x08,
                           0xE2, 0xDF, 0x24, 0x9A, 0x19, 0x14, 0xD8, 0x02, 0x73, 0xFC, 0xD2, 0x02,
                           0x3B, 0x83, 0x23, 0x66, 0xA3, 0x29, 0x5F, 0xBD, 0x68, 0xB4, 0x9F, 0xCC};
const Bytes kStickFrame0Empty{0x00, 0x00, 0x00, 0x00, 0xBF, 0xC5, 0x51, 0x7D};
const Bytes kStickFrame5{0x05, 0x00, 0x00, 0x00, 0x51, 0xE5, 0xEB,
                         0xFE, 0xE7, 0xDA, 0xCC, 0xFC, 0x4A};
const Bytes kStickFrame9Long{
    0x09, 0x00, 0x00, 0x00, 0x10, 0x66, 0xA9, 0x0A, 0x89, 0xD5, 0x7F, 0xAA, 0x72, 0xDE, 0xCD, 0x14,
    0x0B, 0xC9, 0x3F, 0x9B, 0x12, 0x0F, 0xEB, 0xFB, 0xBF, 0xEC, 0x6E, 0xC9, 0x7B, 0x02, 0xE8, 0xC0,
    0x23, 0xA4, 0x4E, 0x89, 0x52, 0x42, 0xEF, 0x86, 0xB6, 0x2F, 0x7F, 0x81, 0x57, 0x1A, 0x2E, 0xB4};
constexpr std::uint32_t kKeyID = 0x5DDCE3CB;
} // namespace golden

AccessorySession goldenSession() {
    AccessorySession::Nonce macNonce{};
    const auto bytes = range(0x50, 16);
    std::copy(bytes.begin(), bytes.end(), macNonce.begin());
    auto session = AccessorySession::withNonces(kKey, kDeviceNonce, macNonce);
    EXPECT_TRUE(session.has_value());
    return *session;
}

TEST(AccessorySession, DerivationsMatchTheIndependentComputation) {
    const auto session = goldenSession();
    const auto response = session.macResponse();
    EXPECT_EQ(Bytes(response.begin(), response.end()), golden::kMacResponse);
    EXPECT_TRUE(session.verifyDeviceProof(golden::kStickProof));
    EXPECT_EQ(AccessorySession::keyID(kKey), golden::kKeyID);
    EXPECT_EQ(AccessorySession::keyID(kKey), AccessorySession::keyID(kKey));
}

TEST(AccessorySession, SealsAsTheStickExpects) {
    auto session = goldenSession();
    EXPECT_EQ(session.seal(kCommand), golden::kMacFrame1);
    // Three AES blocks: the counter block counts up within one frame.
    EXPECT_EQ(session.seal(kLongPayload), golden::kMacFrame2Long);
    EXPECT_EQ(session.txCounter(), 2u);

    auto fresh = goldenSession();
    const auto empty = fresh.seal({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 8u);
    EXPECT_EQ(Bytes(empty->begin(), empty->begin() + 4), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST(AccessorySession, OpensWhatTheStickSealed) {
    auto session = goldenSession();
    // Counter 0 is fine for the first frame, and gaps are allowed.
    EXPECT_EQ(session.open(golden::kStickFrame0Empty), Bytes{});
    EXPECT_EQ(session.open(golden::kStickFrame5), kCommand);
    EXPECT_EQ(session.open(golden::kStickFrame9Long), kLongPayload);
    EXPECT_EQ(session.rxCounter(), 9u);
}

TEST(AccessorySession, RefusesReplayedStaleShortAndReflectedFrames) {
    auto session = goldenSession();
    EXPECT_FALSE(session.open(
        Bytes(golden::kStickFrame0Empty.begin(), golden::kStickFrame0Empty.end() - 1)));
    ASSERT_TRUE(session.open(golden::kStickFrame5));
    EXPECT_FALSE(session.open(golden::kStickFrame5)) << "replayed";
    EXPECT_FALSE(session.open(golden::kStickFrame0Empty)) << "stale after a higher counter";
    EXPECT_EQ(session.rxCounter(), 5u);

    // A frame the Mac sealed carries the Mac's direction byte: sent back, it does not open.
    auto mac = goldenSession();
    const auto reflected = mac.seal(kCommand);
    ASSERT_TRUE(reflected);
    EXPECT_FALSE(mac.open(*reflected));
}

TEST(AccessorySession, AnyFlippedBitIsRefusedAndChangesNothing) {
    for (const auto& frame : {golden::kStickFrame5, golden::kStickFrame0Empty}) {
        for (std::size_t bit = 0; bit < frame.size() * 8; ++bit) {
            auto session = goldenSession();
            auto altered = frame;
            altered[bit / 8] = static_cast<std::uint8_t>(altered[bit / 8] ^ (1u << (bit % 8)));
            EXPECT_FALSE(session.open(altered)) << "bit " << bit;
            EXPECT_EQ(session.rxCounter(), 0u);
            // Nothing was taken as accepted: the genuine frame still opens afterwards.
            EXPECT_TRUE(session.open(frame)) << "bit " << bit;
        }
    }
}

TEST(AccessorySession, ProofCheck) {
    const auto session = goldenSession();
    auto flipped = golden::kStickProof;
    flipped[15] ^= 0x01;
    const Bytes shorter(golden::kStickProof.begin(), golden::kStickProof.end() - 1);
    auto longer = golden::kStickProof;
    longer.push_back(0);
    for (const auto& proof : {flipped, shorter, longer, kDeviceNonce})
        EXPECT_FALSE(session.verifyDeviceProof(proof));
    // The nonce offered again is recognised as such rather than failing as a proof.
    EXPECT_TRUE(session.repeatsDeviceNonce(kDeviceNonce));
    EXPECT_FALSE(session.repeatsDeviceNonce(golden::kStickProof));
}

TEST(AccessorySession, CounterNeverWrapsIntoReusedKeystream) {
    auto session = goldenSession();
    AccessorySessionTestPeer::setTxCounter(session, UINT32_MAX - 1);
    const auto last = session.seal(kCommand);
    ASSERT_TRUE(last);
    EXPECT_EQ(Bytes(last->begin(), last->begin() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(session.spent());
    // Counter 0 or 1 again would repeat keystream already used: the session refuses to seal.
    EXPECT_FALSE(session.seal(kCommand));
    EXPECT_EQ(session.txCounter(), UINT32_MAX);
}

TEST(AccessorySession, FreshSessionsAndKeys) {
    const auto a = AccessorySession::begin(kKey, kDeviceNonce);
    const auto b = AccessorySession::begin(kKey, kDeviceNonce);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->macNonce(), b->macNonce());
    EXPECT_NE(a->macResponse(), b->macResponse());

    const auto k1 = AccessorySession::newPairingKey();
    const auto k2 = AccessorySession::newPairingKey();
    ASSERT_TRUE(k1 && k2);
    EXPECT_NE(*k1, *k2);
}

TEST(AccessorySession, WrongLengthsAreRefused) {
    const Bytes key15(15, 1), key17(17, 1), nonce15(15, 2);
    EXPECT_FALSE(AccessorySession::begin(key15, kDeviceNonce));
    EXPECT_FALSE(AccessorySession::begin(key17, kDeviceNonce));
    EXPECT_FALSE(AccessorySession::begin(kKey, nonce15));
    EXPECT_FALSE(AccessorySession::keyID(key15));
    EXPECT_FALSE(AccessorySession::keyID(key17));
}

} // namespace
} // namespace vvx::accessory
