/*
 * Performs the stick's half of the session handshake and frame sealing independently of the Mac's
 * code. answer() checks the Mac's proof and derives the session key, which seal() and
 * openMacFrame() then require. Every MAC is a truncated HMAC-SHA256 and every payload runs through
 * AES-128-CTR keyed by the session key.
 */
#include "tests/support/StickSessionPeer.h"

#include "platform/Crypto.h"

#include <array>
#include <stdexcept>

namespace vvx::testing {

namespace {

// The same fixed values as the stick's firmware and stick_session.py.
const std::vector<std::uint8_t> kSession{'V', 'S', 'K'};
// Distinct labels keep the session key and the two proofs separate, although all three are
// computed from the same key and nonces.
const std::vector<std::uint8_t> kMacProof{'V', 'M', 'P'};
const std::vector<std::uint8_t> kStickProof{'V', 'S', 'P'};
// Different direction bytes give each side its own counter blocks and tags under one session key.
constexpr std::uint8_t kMacDirection = 0x4D;
constexpr std::uint8_t kStickDirection = 0x53;

// The first 16 bytes of HMAC-SHA256 over the concatenated parts; it throws rather than returning
// an empty result.
std::vector<std::uint8_t> first16(std::span<const std::uint8_t> key,
                                  std::initializer_list<std::span<const std::uint8_t>> parts) {
    const auto digest = platform::hmacSha256(key, parts);
    if (!digest) throw std::runtime_error("HMAC failed");
    return {digest->begin(), digest->begin() + 16};
}

std::vector<std::uint8_t> crypt(std::span<const std::uint8_t> key, std::uint8_t direction,
                                std::span<const std::uint8_t> counter,
                                std::span<const std::uint8_t> input) {
    // Counter block: the direction byte, the counter bytes as given (four here), and zeros after
    // them. Only the first 16 bytes of key are used.
    std::array<std::uint8_t, 16> block{};
    block[0] = direction;
    std::copy(counter.begin(), counter.end(), block.begin() + 1);
    const auto out =
        platform::aes128Ctr(std::span<const std::uint8_t, 16>(key.data(), 16), block, input);
    if (!out) throw std::runtime_error("AES failed");
    return *out;
}

} // namespace

StickSessionPeer::StickSessionPeer(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> nonce)
    : key_(key.begin(), key.end()), nonce_(nonce.begin(), nonce.end()) {}

std::optional<std::vector<std::uint8_t>>
StickSessionPeer::answer(std::span<const std::uint8_t> macResponse) {
    // 16 bytes of Mac nonce followed by the Mac's 16-byte proof over that nonce and ours.
    if (macResponse.size() != 32) return std::nullopt;
    const auto macNonce = macResponse.first(16);
    if (first16(key_, {kMacProof, nonce_, macNonce}) !=
        std::vector<std::uint8_t>(macResponse.begin() + 16, macResponse.end()))
        return std::nullopt;
    // Set only after the proof matches, so a rejected response leaves the session key unchanged.
    sessionKey_ = first16(key_, {kSession, nonce_, macNonce});
    return first16(key_, {kStickProof, nonce_, macNonce});
}

std::vector<std::uint8_t> StickSessionPeer::seal(std::uint32_t counter,
                                                 std::span<const std::uint8_t> payload) {
    // Little-endian: counter 0x01020304 goes out as 04 03 02 01.
    const std::array<std::uint8_t, 4> counterBytes{
        static_cast<std::uint8_t>(counter), static_cast<std::uint8_t>(counter >> 8),
        static_cast<std::uint8_t>(counter >> 16), static_cast<std::uint8_t>(counter >> 24)};
    const auto ciphertext = crypt(sessionKey_, kStickDirection, counterBytes, payload);
    const std::array<std::uint8_t, 1> head{kStickDirection};
    // Only the first 4 tag bytes go on the wire, so a frame is 4 + payload + 4 bytes long.
    const auto tag = first16(sessionKey_, {head, counterBytes, ciphertext});
    std::vector<std::uint8_t> frame;
    frame.reserve(8 + ciphertext.size());
    for (const auto byte : counterBytes)
        frame.push_back(byte);
    for (const auto byte : ciphertext)
        frame.push_back(byte);
    for (std::size_t i = 0; i < 4; ++i)
        frame.push_back(tag[i]);
    return frame;
}

std::optional<std::vector<std::uint8_t>>
StickSessionPeer::openMacFrame(std::span<const std::uint8_t> frame) {
    // An 8-byte frame is valid and opens to an empty payload.
    if (frame.size() < 8) return std::nullopt;
    const auto counter = frame.first(4);
    const auto ciphertext = frame.subspan(4, frame.size() - 8);
    const std::array<std::uint8_t, 1> head{kMacDirection};
    const auto tag = first16(sessionKey_, {head, counter, ciphertext});
    if (!std::equal(tag.begin(), tag.begin() + 4, frame.end() - 4)) return std::nullopt;
    return crypt(sessionKey_, kMacDirection, counter, ciphertext);
}

} // namespace vvx::testing
