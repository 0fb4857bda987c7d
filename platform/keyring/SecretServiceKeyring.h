#pragma once
// The keyring of the user's desktop session over the Secret Service (libsecret): items go to the
// default collection, which the session unlocks at login and which stays on this machine. Calls
// block while the service answers; make them off real-time paths (the main thread does).

#include "platform/keyring/Keyring.h"

namespace vvx::platform {

class SecretServiceKeyring final : public Keyring {
  public:
    SecretLookup lookup(const SecretId& id) override;
    std::optional<KeyringFailure> store(const SecretId& id, std::string_view label,
                                        std::span<const std::uint8_t> secret) override;
    std::optional<KeyringFailure> remove(const SecretId& id) override;
};

} // namespace vvx::platform
