// The sealing of the container's index and entries, with OpenSSL 3:
//
//   master     = HKDF-Extract(SHA-256, salt "veilvox scene asset", key source)      32 bytes
//   key | mac  = HKDF-Expand(SHA-256, master, info "veilvox seal " + name)          32 + 32 bytes
//   nonce      = the first 12 bytes of HMAC-SHA256(mac, plain)
//   sealed     = nonce | AES-256-GCM(key, nonce, associated data = name, plain) | tag (16 bytes)
//
// The index is sealed under the name "index", each entry under its own name. A name has its own
// key and is also the associated data, so bytes moved to another name, or any changed byte, fail
// to verify. The nonce comes from the content (a synthetic nonce), which makes the tool's output
// reproducible while two different contents under one key never share a nonce. The key source
// ships with the container: this keeps the parameters from being read or altered casually and
// detects damage; it is not secrecy against someone who studies the program.

#include "engine/assets/SealedContainer.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <climits>

namespace vvx::engine {

namespace {

constexpr std::string_view kSalt = "veilvox scene asset";
constexpr std::string_view kInfoPrefix = "veilvox seal ";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
// EVP's update calls take int lengths.
constexpr std::size_t kPiece = 1 << 20;

[[noreturn]] void badData() {
    throw EngineError("bad data");
}

struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::vector<std::uint8_t> hkdf(int mode, std::span<const std::uint8_t> key, const char* parameter,
                               std::string_view value, std::size_t outputSize) {
    // Fetched once: a fetch looks the algorithm up in the provider tables, which costs more
    // than the derivation. Contexts made from it may be used on any thread.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) badData();
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf));
    if (!context) badData();

    // An empty key source is still a key source: HKDF takes it as zero bytes.
    static std::uint8_t none = 0;
    char digest[] = "SHA256";
    const std::array<OSSL_PARAM, 5> parameters = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, key.empty() ? &none : const_cast<std::uint8_t*>(key.data()),
            key.size()),
        OSSL_PARAM_construct_octet_string(parameter, const_cast<char*>(value.data()), value.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<std::uint8_t> output(outputSize);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), parameters.data()) <= 0)
        badData();
    return output;
}

struct EntryKeys {
    std::vector<std::uint8_t> material; // the cipher key, then the nonce key
    const std::uint8_t* cipherKey() const { return material.data(); }
    const std::uint8_t* nonceKey() const { return material.data() + kKeySize; }
};

EntryKeys entryKeys(std::span<const std::uint8_t> master, std::string_view name) {
    const std::string info = std::string(kInfoPrefix) + std::string(name);
    return {hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, master, OSSL_KDF_PARAM_INFO, info, 2 * kKeySize)};
}

std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>
gcm(const EntryKeys& keys, const std::uint8_t* nonce, std::string_view name, bool encrypt) {
    static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int ignored = 0;
    if (aes == nullptr || !context || name.size() > INT_MAX ||
        EVP_CipherInit_ex2(context.get(), aes, keys.cipherKey(), nonce, encrypt ? 1 : 0, nullptr) <=
            0 ||
        EVP_CipherUpdate(context.get(), nullptr, &ignored,
                         reinterpret_cast<const unsigned char*>(name.data()),
                         static_cast<int>(name.size())) <= 0)
        badData();
    return context;
}

// Runs the cipher over input into output (same size), a piece at a time.
void cipher(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> input, std::uint8_t* output) {
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t piece = std::min(kPiece, input.size() - done);
        int written = 0;
        if (EVP_CipherUpdate(context, output + done, &written, input.data() + done,
                             static_cast<int>(piece)) <= 0 ||
            static_cast<std::size_t>(written) != piece)
            badData();
        done += piece;
    }
}

} // namespace

std::vector<std::uint8_t> SceneAsset::deriveMaster(std::span<const std::uint8_t> keySource) {
    return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, keySource, OSSL_KDF_PARAM_SALT, kSalt, kKeySize);
}

std::vector<std::uint8_t> SceneAsset::unseal(std::span<const std::uint8_t> sealed,
                                             std::string_view name,
                                             std::span<const std::uint8_t> master) {
    if (sealed.size() < kNonceSize + kTagSize) badData();
    const EntryKeys keys = entryKeys(master, name);
    const auto context = gcm(keys, sealed.data(), name, false);
    const auto body = sealed.subspan(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    std::vector<std::uint8_t> plain(body.size());
    cipher(context.get(), body, plain.data());

    std::array<std::uint8_t, kTagSize> tag{};
    std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());
    int ignored = 0;
    std::uint8_t end[16];
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) <= 0 ||
        EVP_CipherFinal_ex(context.get(), end, &ignored) <= 0)
        badData();
    return plain;
}

std::vector<std::uint8_t> SceneAsset::seal(std::span<const std::uint8_t> plain,
                                           std::string_view name,
                                           std::span<const std::uint8_t> master) {
    const EntryKeys keys = entryKeys(master, name);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int macSize = 0;
    static const std::uint8_t empty = 0;
    if (HMAC(EVP_sha256(), keys.nonceKey(), kKeySize, plain.empty() ? &empty : plain.data(),
             plain.size(), mac.data(), &macSize) == nullptr)
        badData();

    std::vector<std::uint8_t> sealed(kNonceSize + plain.size() + kTagSize);
    std::copy(mac.begin(), mac.begin() + kNonceSize, sealed.begin());
    const auto context = gcm(keys, sealed.data(), name, true);
    cipher(context.get(), plain, sealed.data() + kNonceSize);
    int ignored = 0;
    std::uint8_t end[16];
    if (EVP_CipherFinal_ex(context.get(), end, &ignored) <= 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize,
                            sealed.data() + kNonceSize + plain.size()) <= 0)
        badData();
    return sealed;
}

} // namespace vvx::engine
