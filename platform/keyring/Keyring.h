#pragma once
// The user's keyring: small secrets stored under a service and an account name. The desktop's
// Secret Service backs it in the application; tests use the in-memory one beside it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::platform {

struct SecretId {
    std::string service;
    std::string account;
};

// Why the keyring could not be used (no Secret Service, locked, refused...), for the log; it
// never carries the secret.
struct KeyringFailure {
    std::string reason;
    bool noKeyring = false; // nothing answers for the Secret Service on the session bus
};

struct SecretLookup {
    std::optional<std::vector<std::uint8_t>> secret; // none when absent or on failure
    std::optional<KeyringFailure> failure;
};

class Keyring {
  public:
    virtual ~Keyring() = default;
    virtual SecretLookup lookup(const SecretId& id) = 0;
    // Replaces the item; none on success.
    virtual std::optional<KeyringFailure> store(const SecretId& id, std::string_view label,
                                                std::span<const std::uint8_t> secret) = 0;
    // Removes the item; an absent item is no failure.
    virtual std::optional<KeyringFailure> remove(const SecretId& id) = 0;
};

} // namespace vvx::platform
