#pragma once
// A keyring held in memory, for tests; it can be made unavailable like a machine without a
// Secret Service.

#include "platform/keyring/Keyring.h"

#include <map>
#include <utility>

namespace vvx::platform {

class MemoryKeyring final : public Keyring {
  public:
    SecretLookup lookup(const SecretId& id) override;
    std::optional<KeyringFailure> store(const SecretId& id, std::string_view label,
                                        std::span<const std::uint8_t> secret) override;
    std::optional<KeyringFailure> remove(const SecretId& id) override;

    // Every call fails with reason from now on; none makes the keyring available again.
    void setUnavailable(std::optional<std::string> reason) { unavailable_ = std::move(reason); }
    // Puts an item in place directly, whatever its length: stored data a test starts from.
    void put(const SecretId& id, std::vector<std::uint8_t> secret);
    std::size_t size() const noexcept { return items_.size(); }

  private:
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
    std::optional<std::string> unavailable_;
};

} // namespace vvx::platform
