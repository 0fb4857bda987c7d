// The pairing key's item in the user's keyring. Nothing here ever logs the key itself.

#include "app/accessory/AccessorySession.h"

#include "platform/Log.h"

#include <algorithm>

namespace vvx::accessory {

// The item is built on the first call, and every lookup, store and removal uses it.
const platform::SecretId& AccessorySession::pairingKeyItem() {
    static const platform::SecretId item{"app.veilvox.Veilvox.accessory", "pairing-key"};
    return item;
}

// A key is returned only when the keyring gives a secret of exactly kKeySize bytes. An unavailable
// keyring, a missing item or a wrong size all read as unpaired, and the log names only the failure
// or the size.
std::optional<AccessorySession::Key>
AccessorySession::storedPairingKey(platform::Keyring& keyring) {
    const auto found = keyring.lookup(pairingKeyItem());
    if (found.failure) {
        platform::logLine("Veilvox: The stick counts as unpaired because the keyring is "
                          "unavailable (" +
                          found.failure->reason + ").");
        return std::nullopt;
    }
    // The lookup worked, but nothing is stored, so no log line is written.
    if (!found.secret) return std::nullopt;
    if (found.secret->size() != kKeySize) {
        platform::logLine("Veilvox: The stick counts as unpaired because the stored pairing key "
                          "has " +
                          std::to_string(found.secret->size()) + " bytes instead of 16.");
        return std::nullopt;
    }
    Key key{};
    std::copy(found.secret->begin(), found.secret->end(), key.begin());
    return key;
}

// Returns nullopt on success, otherwise a sentence for the user; when noKeyring is set, plain
// words replace the raw reason.
std::optional<std::string> AccessorySession::storePairingKey(platform::Keyring& keyring,
                                                             const Key& key) {
    const auto failure = keyring.store(pairingKeyItem(), "Veilvox stick pairing key", key);
    if (!failure) return std::nullopt;
    platform::logLine("Veilvox: The pairing key could not be saved in the keyring (" +
                      failure->reason + ").");
    return "Veilvox couldn\u2019t store the pairing key: " +
           (failure->noKeyring ? std::string("no keyring is running") : failure->reason) +
           ". Start your desktop\u2019s keyring, then pair again.";
}

// A failure is only logged; the caller is not told.
void AccessorySession::deletePairingKey(platform::Keyring& keyring) {
    if (const auto failure = keyring.remove(pairingKeyItem()))
        platform::logLine("Veilvox: The pairing key could not be removed from the keyring (" +
                          failure->reason + ").");
}

} // namespace vvx::accessory
