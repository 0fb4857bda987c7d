/*
 * Implements the keyring with libsecret's blocking calls. Each item is found by a fixed schema
 * carrying two string attributes, service and account, taken from the SecretId. Any GError is
 * converted into a KeyringFailure that is marked as having no keyring when nothing owns the Secret
 * Service name on the bus. store calls remove before storing, so a failed removal stops the store.
 */
#include "platform/keyring/SecretServiceKeyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace vvx::platform {

namespace {

// The items' attributes: which service and which account a secret belongs to.
const SecretSchema* schema() {
    // Built once, on first use; the entry with a null name ends the attribute list, as libsecret
    // requires.
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "app.veilvox.Veilvox.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueFree {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A null error, as when a store call returns false without one, still yields a failure with a
// generic reason and noKeyring false.
KeyringFailure failure(const char* what, const ErrorPtr& error) {
    const bool absent =
        error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    return {std::string(what) + ": " + (error ? error->message : "no reason given"), absent};
}

} // namespace

SecretLookup SecretServiceKeyring::lookup(const SecretId& id) {
    GError* raw = nullptr;
    // The unique_ptr unrefs the value on every return path. A null value with no error means no
    // item matches.
    const std::unique_ptr<SecretValue, ValueFree> value(
        secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", id.service.c_str(),
                                           "account", id.account.c_str(), nullptr));
    const ErrorPtr error(raw);
    if (error) return {std::nullopt, failure("the Secret Service could not be read", error)};
    if (!value) return {};
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return {std::vector<std::uint8_t>(bytes, bytes + length), std::nullopt};
}

std::optional<KeyringFailure> SecretServiceKeyring::store(const SecretId& id,
                                                          std::string_view label,
                                                          std::span<const std::uint8_t> secret) {
    // Any earlier item is cleared first; if that fails, nothing is stored and its failure is
    // returned.
    if (auto removed = remove(id)) return removed;
    const std::unique_ptr<SecretValue, ValueFree> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream"));
    const std::string labelText(label);
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, labelText.c_str(), value.get(), nullptr, &raw,
        "service", id.service.c_str(), "account", id.account.c_str(), nullptr);
    const ErrorPtr error(raw);
    // A false result counts as failure even when no error was set.
    if (error || !stored) return failure("the Secret Service did not store the item", error);
    return std::nullopt;
}

std::optional<KeyringFailure> SecretServiceKeyring::remove(const SecretId& id) {
    GError* raw = nullptr;
    // The boolean result, which only says whether anything was removed, is ignored; only an error
    // counts, so an absent item is no failure.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", id.service.c_str(), "account",
                               id.account.c_str(), nullptr);
    const ErrorPtr error(raw);
    if (error) return failure("the Secret Service could not remove the item", error);
    return std::nullopt;
}

} // namespace vvx::platform
