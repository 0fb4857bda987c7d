/*
 * Wraps OpenSSL: HMAC-SHA256 over concatenated parts, AES-128-CTR through an EVP context freed by
 * CipherContextFree, RAND_bytes and CRYPTO_memcmp. Each function refuses sizes beyond OpenSSL's
 * int lengths and turns any OpenSSL failure into nullopt or false.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace vvx::platform {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

std::optional<Sha256Digest> hmacSha256(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::span<const std::uint8_t>> parts) {
    // The parts are copied into one buffer so that HMAC sees them as a single message.
    std::vector<std::uint8_t> message;
    for (const auto part : parts)
        message.insert(message.end(), part.begin(), part.end());
    // OpenSSL takes the key length as an int, so a longer key is refused rather than truncated by
    // the cast.
    if (key.size() > INT_MAX) return std::nullopt;
    Sha256Digest digest{};
    unsigned int length = 0;
    // A length other than 32 would leave digest partly unwritten, so it counts as failure.
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
             digest.data(), &length) == nullptr ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<std::vector<std::uint8_t>> aes128Ctr(std::span<const std::uint8_t, 16> key,
                                                   std::span<const std::uint8_t, 16> counterBlock,
                                                   std::span<const std::uint8_t> input) {
    if (input.size() > INT_MAX) return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex2(context.get(), EVP_aes_128_ctr(), key.data(),
                                        counterBlock.data(), nullptr) <= 0)
        return std::nullopt;
    std::vector<std::uint8_t> output(input.size());
    int written = 0;
    // Empty input skips the update and yields an empty vector. CTR adds no padding, so any written
    // count other than the input size is a failure.
    if (!input.empty() && (EVP_EncryptUpdate(context.get(), output.data(), &written, input.data(),
                                             static_cast<int>(input.size())) <= 0 ||
                           static_cast<std::size_t>(written) != input.size()))
        return std::nullopt;
    return output;
}

bool secureRandom(std::span<std::uint8_t> out) {
    return out.size() <= INT_MAX && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Unequal lengths return false before any byte is read, so only equal-length spans reach the
    // timed comparison.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace vvx::platform
