/*
 * Keeps two maps under one mutex: stored values layered over registered defaults. Reads take the
 * lock in object() and hand back a copy. Each change to the stored values calls the subclass's
 * persist while the lock is still held, so saves from one store never overlap.
 */
#include "platform/settings/SettingsStore.h"

namespace vvx::platform {
namespace {

// Gives none both when nothing was found and when the value is of another kind; a found value is
// copied out.
template <class T> std::optional<T> as(const std::optional<SettingValue>& found) {
    if (found)
        if (const T* value = found->get<T>()) return *value;
    return std::nullopt;
}

} // namespace

std::optional<SettingValue> SettingsStore::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // The std::less<> comparator lets a string_view be looked up without building a string.
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

std::optional<bool> SettingsStore::boolValue(std::string_view key) const {
    return as<bool>(object(key));
}

std::optional<std::int64_t> SettingsStore::intValue(std::string_view key) const {
    return as<std::int64_t>(object(key));
}

std::optional<double> SettingsStore::doubleValue(std::string_view key) const {
    const auto found = object(key);
    // Integers are checked first, so a stored 3 reads as 3.0.
    if (auto integer = as<std::int64_t>(found)) return static_cast<double>(*integer);
    return as<double>(found);
}

std::optional<std::string> SettingsStore::stringValue(std::string_view key) const {
    return as<std::string>(object(key));
}

std::optional<SettingBytes> SettingsStore::dataValue(std::string_view key) const {
    return as<SettingBytes>(object(key));
}

std::optional<SettingArray> SettingsStore::arrayValue(std::string_view key) const {
    return as<SettingArray>(object(key));
}

bool SettingsStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return stored_.find(key) != stored_.end();
}

void SettingsStore::set(std::string_view key, SettingValue value) {
    std::lock_guard lock(mutex_);
    // A new key is always persisted; an existing equal value returns early, so setting the same
    // value again writes nothing.
    auto [it, added] = stored_.try_emplace(std::string(key), value);
    if (!added) {
        if (it->second == value) return;
        it->second = std::move(value);
    }
    persist(stored_, key);
}

void SettingsStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(key);
    // Removing an absent key changes nothing and persists nothing.
    if (it == stored_.end()) return;
    stored_.erase(it);
    persist(stored_, key);
}

void SettingsStore::registerDefaults(const Values& defaults) {
    std::lock_guard lock(mutex_);
    // Defaults never call persist, so they stay out of the saved values.
    for (const auto& [key, value] : defaults)
        defaults_.insert_or_assign(key, value);
}

void SettingsStore::removeAll() {
    std::lock_guard lock(mutex_);
    stored_.clear();
    // This runs even when nothing was stored; FileSettingsStore then finds no values and removes
    // its file.
    persist(stored_, std::nullopt);
}

} // namespace vvx::platform
