/*
 * Holds items in a map keyed by the service and account pair. While a reason is set, lookup, store
 * and remove fail with it and change nothing, but put still writes.
 */
#include "platform/keyring/MemoryKeyring.h"

namespace vvx::platform {

SecretLookup MemoryKeyring::lookup(const SecretId& id) {
    if (unavailable_) return {std::nullopt, KeyringFailure{*unavailable_}};
    const auto found = items_.find({id.service, id.account});
    // An absent item gives neither a secret nor a failure.
    if (found == items_.end()) return {};
    return {found->second, std::nullopt};
}

std::optional<KeyringFailure> MemoryKeyring::store(const SecretId& id, std::string_view,
                                                   std::span<const std::uint8_t> secret) {
    if (unavailable_) return KeyringFailure{*unavailable_};
    // The label is ignored; any earlier bytes under the same id are overwritten.
    items_[{id.service, id.account}].assign(secret.begin(), secret.end());
    return std::nullopt;
}

std::optional<KeyringFailure> MemoryKeyring::remove(const SecretId& id) {
    if (unavailable_) return KeyringFailure{*unavailable_};
    items_.erase({id.service, id.account});
    return std::nullopt;
}

void MemoryKeyring::put(const SecretId& id, std::vector<std::uint8_t> secret) {
    items_[{id.service, id.account}] = std::move(secret);
}

} // namespace vvx::platform
