#pragma once
// One Bluetooth connection's sealed session with the stick: the handshake's proofs, the session
// key, and the sealing and opening of frames (counter, AES-128-CTR ciphertext, truncated
// HMAC-SHA256 tag). Also the pairing key's own operations: a new key, its key ID, and its item
// in the user's keyring.
// Used only on the stick link's queue; no locks.

#include "platform/SecretMemory.h"
#include "platform/keyring/Keyring.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vvx::accessory {

class AccessorySession {
  public:
    static constexpr std::size_t kKeySize = 16;
    static constexpr std::size_t kNonceSize = 16;
    static constexpr std::size_t kProofSize = 16;
    static constexpr std::size_t kTagSize = 4;
    // Counter and tag around the ciphertext.
    static constexpr std::size_t kFrameOverhead = 4 + kTagSize;

    // Pairing and session keys stay out of core dumps and are wiped when released.
    using Key = platform::SecretBytes<kKeySize>;
    using Nonce = std::array<std::uint8_t, kNonceSize>;
    using Bytes = std::vector<std::uint8_t>;

    // A session for a connection whose stick offered deviceNonce, with a fresh Mac nonce. None
    // when the key or the nonce has the wrong length or the random generator or HMAC fails.
    static std::optional<AccessorySession> begin(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> deviceNonce);
    // The same with the Mac nonce given: reproducible sessions.
    static std::optional<AccessorySession> withNonces(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> deviceNonce,
                                                      const Nonce& macNonce);

    // What the Mac writes back in the handshake: its nonce, then its proof (32 bytes).
    std::array<std::uint8_t, kNonceSize + kProofSize> macResponse() const;
    // The stick's proof: 16 bytes equal to the expected ones, compared in constant time.
    bool verifyDeviceProof(std::span<const std::uint8_t> proof) const;
    // The stick offers its nonce on a read and on a notification of the same characteristic, so
    // the nonce may arrive again while the proof is awaited; that repeat is not a proof.
    bool repeatsDeviceNonce(std::span<const std::uint8_t> value) const;

    // The sealed frame of payload under the next counter. None when the cipher fails or when the
    // counter is spent (a wrap would reuse keystream): the session must end and a new one begin.
    std::optional<Bytes> seal(std::span<const std::uint8_t> payload);
    // The payload of a frame the stick sealed; none for a short, forged, altered, reflected,
    // replayed or stale frame, which changes nothing.
    std::optional<Bytes> open(std::span<const std::uint8_t> frame);
    // No further frame can be sealed in this session.
    bool spent() const noexcept { return txCounter_ == UINT32_MAX; }

    const Nonce& macNonce() const noexcept { return macNonce_; }
    std::uint32_t txCounter() const noexcept { return txCounter_; }
    std::uint32_t rxCounter() const noexcept { return rxCounter_; }

    // The public fingerprint of a pairing key that both sides report; none for a key of the
    // wrong length or when HMAC fails.
    static std::optional<std::uint32_t> keyID(std::span<const std::uint8_t> key);
    // 16 bytes from the system's secure random generator; none when it fails.
    static std::optional<Key> newPairingKey();

    // The pairing key in the user's keyring (service "app.veilvox.Veilvox.accessory", account
    // "pairing-key"). Called on the main thread. A keyring that can't be asked, or an item that is
    // not exactly 16 bytes, gives none (the stick counts as unpaired) and the log says why.
    static const platform::SecretId& pairingKeyItem();
    static std::optional<Key> storedPairingKey(platform::Keyring& keyring);
    // Replaces the item; false, with the reason logged, when the keyring refused.
    // None when stored; else what went wrong, in words for the user.
    static std::optional<std::string> storePairingKey(platform::Keyring& keyring, const Key& key);
    // Removes the item; its absence is no failure.
    static void deletePairingKey(platform::Keyring& keyring);

  private:
    friend class AccessorySessionTestPeer;
    AccessorySession() = default;

    Nonce macNonce_{};
    Nonce deviceNonce_{};
    Key sessionKey_{};
    std::array<std::uint8_t, kProofSize> macProof_{};
    std::array<std::uint8_t, kProofSize> deviceProof_{};
    std::uint32_t txCounter_ = 0;
    std::uint32_t rxCounter_ = 0;
    bool rxAny_ = false;
};

} // namespace vvx::accessory
