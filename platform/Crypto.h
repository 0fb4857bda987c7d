#pragma once
// The few cryptographic primitives the application needs, over OpenSSL 3. Each reports failure
// instead of handing back an empty or partial result.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace vvx::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// HMAC-SHA256 keyed with key over the parts laid end to end; none when OpenSSL fails.
std::optional<Sha256Digest> hmacSha256(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::span<const std::uint8_t>> parts);

// AES-128 in counter mode (the 16-byte block counts up as one big-endian number); encryption and
// decryption are the same. None when OpenSSL fails.
std::optional<std::vector<std::uint8_t>> aes128Ctr(std::span<const std::uint8_t, 16> key,
                                                   std::span<const std::uint8_t, 16> counterBlock,
                                                   std::span<const std::uint8_t> input);

// Fills out from the system's secure random generator; false when it can't.
bool secureRandom(std::span<std::uint8_t> out);

// Equal length and equal bytes, compared in time that depends only on the length.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace vvx::platform
