/*
 * Derives a session from the pairing key and two nonces, then seals and opens frames under it.
 * begin draws the Mac nonce and hands it to withNonces, which keys three separate HMAC derivations
 * with distinct labels: the session key and the two handshake proofs. seal and open each put a
 * direction byte into both the keystream block and the tag. Because the two sides use different
 * bytes, a frame the Mac sealed and that is sent back to it fails open's tag check. Each frame is
 * laid out as a 4-byte little-endian counter, then the ciphertext, then a 4-byte tag.
 */
#include "app/accessory/AccessorySession.h"

#include "platform/Crypto.h"

#include <algorithm>

namespace vvx::accessory {

namespace {

// Fixed values shared with the stick's firmware; both sides must use the same ones.
constexpr std::array<std::uint8_t, 3> kSessionLabel{'V', 'S', 'K'};
constexpr std::array<std::uint8_t, 3> kMacProofLabel{'V', 'M', 'P'};
constexpr std::array<std::uint8_t, 3> kStickProofLabel{'V', 'S', 'P'};
constexpr std::array<std::uint8_t, 2> kKeyIDLabel{'K', 'I'};
constexpr std::uint8_t kMacDirection = 0x4D;   // 'M': frames the Mac seals
constexpr std::uint8_t kStickDirection = 0x53; // 'S': frames the stick seals

using Block = std::array<std::uint8_t, 16>;
using CounterBytes = std::array<std::uint8_t, 4>;

// Least significant byte first: 0x01020304 becomes 04 03 02 01.
CounterBytes littleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Reads only the first four bytes, so the span must hold at least four.
std::uint32_t readLittleEndian(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// HMAC(key, label ‖ stick nonce ‖ Mac nonce), first 16 bytes.
std::optional<Block> derive(std::span<const std::uint8_t> key, std::span<const std::uint8_t> label,
                            std::span<const std::uint8_t> deviceNonce,
                            std::span<const std::uint8_t> macNonce) {
    const auto digest = platform::hmacSha256(key, {label, deviceNonce, macNonce});
    if (!digest) return std::nullopt;
    Block out{};
    // Only the first 16 of the 32 digest bytes are kept.
    std::copy_n(digest->begin(), out.size(), out.begin());
    return out;
}

// The tag covers the direction, the counter and the ciphertext, so a change to any of them, the
// counter included, makes verification fail.
std::optional<std::array<std::uint8_t, AccessorySession::kTagSize>>
tag(std::span<const std::uint8_t> sessionKey, std::uint8_t direction, const CounterBytes& counter,
    std::span<const std::uint8_t> ciphertext) {
    const std::array<std::uint8_t, 1> head{direction};
    const auto digest = platform::hmacSha256(sessionKey, {head, counter, ciphertext});
    if (!digest) return std::nullopt;
    std::array<std::uint8_t, AccessorySession::kTagSize> out{};
    std::copy_n(digest->begin(), out.size(), out.begin());
    return out;
}

// Byte 0 holds the direction, bytes 1 to 4 the counter, and the remaining 11 bytes stay zero.
Block counterBlock(std::uint8_t direction, const CounterBytes& counter) {
    Block block{};
    block[0] = direction;
    std::copy(counter.begin(), counter.end(), block.begin() + 1);
    return block;
}

} // namespace

std::optional<AccessorySession> AccessorySession::begin(std::span<const std::uint8_t> key,
                                                        std::span<const std::uint8_t> deviceNonce) {
    Nonce macNonce{};
    if (!platform::secureRandom(macNonce)) return std::nullopt;
    return withNonces(key, deviceNonce, macNonce);
}

std::optional<AccessorySession>
AccessorySession::withNonces(std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> deviceNonce, const Nonce& macNonce) {
    // Length checks come first, so the copies below always fit their 16-byte fields.
    if (key.size() != kKeySize || deviceNonce.size() != kNonceSize) return std::nullopt;
    const auto sessionKey = derive(key, kSessionLabel, deviceNonce, macNonce);
    const auto macProof = derive(key, kMacProofLabel, deviceNonce, macNonce);
    const auto deviceProof = derive(key, kStickProofLabel, deviceNonce, macNonce);
    // If any of the three derivations fails, no session is returned.
    if (!sessionKey || !macProof || !deviceProof) return std::nullopt;
    AccessorySession session;
    session.macNonce_ = macNonce;
    std::copy(deviceNonce.begin(), deviceNonce.end(), session.deviceNonce_.begin());
    std::copy(sessionKey->begin(), sessionKey->end(), session.sessionKey_.begin());
    session.macProof_ = *macProof;
    session.deviceProof_ = *deviceProof;
    return session;
}

std::array<std::uint8_t, AccessorySession::kNonceSize + AccessorySession::kProofSize>
AccessorySession::macResponse() const {
    std::array<std::uint8_t, kNonceSize + kProofSize> response{};
    std::copy(macNonce_.begin(), macNonce_.end(), response.begin());
    std::copy(macProof_.begin(), macProof_.end(), response.begin() + kNonceSize);
    return response;
}

bool AccessorySession::verifyDeviceProof(std::span<const std::uint8_t> proof) const {
    return platform::constantTimeEqual(proof, deviceProof_);
}

bool AccessorySession::repeatsDeviceNonce(std::span<const std::uint8_t> value) const {
    return std::ranges::equal(value, deviceNonce_);
}

std::optional<AccessorySession::Bytes>
AccessorySession::seal(std::span<const std::uint8_t> payload) {
    if (spent()) return std::nullopt;
    // txCounter_ holds the last counter used, so the first frame carries 1. Counter 0 is never
    // sealed, and the last frame before spent() carries UINT32_MAX.
    const auto counter = littleEndian(txCounter_ + 1);
    const auto ciphertext =
        platform::aes128Ctr(sessionKey_, counterBlock(kMacDirection, counter), payload);
    if (!ciphertext) return std::nullopt;
    const auto frameTag = tag(sessionKey_, kMacDirection, counter, *ciphertext);
    if (!frameTag) return std::nullopt;
    // The counter moves only once the frame exists, so a failure spends no counter value.
    ++txCounter_;
    Bytes frame;
    // CTR output is as long as its input, so a 10-byte payload gives an 18-byte frame.
    frame.reserve(kFrameOverhead + ciphertext->size());
    frame.insert(frame.end(), counter.begin(), counter.end());
    frame.insert(frame.end(), ciphertext->begin(), ciphertext->end());
    frame.insert(frame.end(), frameTag->begin(), frameTag->end());
    return frame;
}

std::optional<AccessorySession::Bytes> AccessorySession::open(std::span<const std::uint8_t> frame) {
    // An 8-byte frame passes this check and carries an empty payload.
    if (frame.size() < kFrameOverhead) return std::nullopt;
    CounterBytes counterBytes{};
    std::copy_n(frame.begin(), counterBytes.size(), counterBytes.begin());
    // In an 18-byte frame, bytes 0–3 are the counter, bytes 4–13 the ciphertext and bytes 14–17
    // the tag.
    const auto ciphertext = frame.subspan(4, frame.size() - kFrameOverhead);
    const auto received = frame.last(kTagSize);
    const auto expected = tag(sessionKey_, kStickDirection, counterBytes, ciphertext);
    // The tag is checked before the counter and before decryption, so a forged frame never reaches
    // the replay state.
    if (!expected || !platform::constantTimeEqual(*expected, received)) return std::nullopt;
    const std::uint32_t counter = readLittleEndian(counterBytes);
    // Until one frame has been accepted, any counter passes, 0 included. After that, counters must
    // strictly increase but may skip: once 5 is accepted, 5 and 3 are refused and 9 is accepted.
    if (rxAny_ && counter <= rxCounter_) return std::nullopt;
    auto payload =
        platform::aes128Ctr(sessionKey_, counterBlock(kStickDirection, counterBytes), ciphertext);
    if (!payload) return std::nullopt;
    // The receive state moves only after decryption succeeds.
    rxCounter_ = counter;
    rxAny_ = true;
    return payload;
}

std::optional<std::uint32_t> AccessorySession::keyID(std::span<const std::uint8_t> key) {
    if (key.size() != kKeySize) return std::nullopt;
    const auto digest = platform::hmacSha256(key, {kKeyIDLabel});
    if (!digest) return std::nullopt;
    // The ID is the first four HMAC bytes over the "KI" label, read little-endian.
    return readLittleEndian(*digest);
}

std::optional<AccessorySession::Key> AccessorySession::newPairingKey() {
    Key key{};
    if (!platform::secureRandom(key)) return std::nullopt;
    return key;
}

} // namespace vvx::accessory
