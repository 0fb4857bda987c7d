#pragma once
// The application's user settings under plain keys ("source", "protectionStrength",
// "stats.today"): values the user or the application stored, over a layer of registered
// defaults that is never saved. Thread-safe: the main thread and the control queues share one
// store.
//
// Typed reads give none when the key is unset or holds another kind of value; `object` gives
// the value as it is, whatever its kind.

#include "platform/settings/SettingValue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::platform {

class SettingsStore {
  public:
    using Values = std::map<std::string, SettingValue, std::less<>>;

    virtual ~SettingsStore() = default;

    // The stored value, else the registered default, else none.
    std::optional<SettingValue> object(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> intValue(std::string_view key) const;
    // Integers read as real numbers too.
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<SettingBytes> dataValue(std::string_view key) const;
    std::optional<SettingArray> arrayValue(std::string_view key) const;
    // Whether a value is stored under the key (registered defaults don't count).
    bool contains(std::string_view key) const;

    void set(std::string_view key, SettingValue value);
    void remove(std::string_view key);
    // Adds defaults, replacing earlier ones with the same keys.
    void registerDefaults(const Values& defaults);
    // Forgets every stored value, as uninstalling does; the defaults stay.
    void removeAll();

  protected:
    // Called with the lock held and every stored value after each change: that of the value
    // under `changed`, or of every value when none (removeAll).
    virtual void persist(const Values& stored, std::optional<std::string_view> changed) = 0;
    // For a store that starts from saved values; before any other thread sees the store.
    void load(Values stored) { stored_ = std::move(stored); }

  private:
    mutable std::mutex mutex_;
    Values stored_;
    Values defaults_;
};

// Settings that live as long as the object: for tests, and for tools that must not touch the
// user's settings.
class MemorySettingsStore final : public SettingsStore {
  protected:
    void persist(const Values&, std::optional<std::string_view>) override {}
};

} // namespace vvx::platform
