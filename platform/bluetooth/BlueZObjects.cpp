/*
 * Turns the property maps BlueZ sends over D-Bus into plain typed values, keeps them per object
 * path and interface, and answers typed queries on that copy. readInterfaces and readProperties
 * filter incoming variants through a fixed table of property names and expected types, and
 * ObjectCache stores what they return. add, remove and change apply the object manager's
 * additions, removals and property changes in the order they arrive. onAir and upper adapt BlueZ's
 * forms (manufacturer data split from its company identifier, lower-case UUIDs) to what the links
 * compare.
 */
#include "platform/bluetooth/BlueZObjects.h"

#include <algorithm>
#include <cctype>

namespace vvx::platform::bluez {

namespace {

// The bus type a known property must have; it picks which alternative of Value read produces.
enum class Kind { flag, strength, text, path, texts, bytes, byCompany };

// The properties the links read, with the type each has on the bus.
const std::map<std::string, Kind>& known() {
    // Built once, on the first call; a property name missing here is dropped by readProperties
    // whatever its value.
    static const std::map<std::string, Kind> kinds{
        {"Powered", Kind::flag},
        {"Connected", Kind::flag},
        {"ServicesResolved", Kind::flag},
        {"Paired", Kind::flag},
        {"Notifying", Kind::flag},
        {"RSSI", Kind::strength},
        {"PowerState", Kind::text},
        {"UUID", Kind::text},
        {"Device", Kind::path},
        {"Service", Kind::path},
        {"UUIDs", Kind::texts},
        {"Value", Kind::bytes},
        {"ManufacturerData", Kind::byCompany},
    };
    return kinds;
}

// Checks the held type before each get, so a property arriving with an unexpected bus type yields
// nullopt and is left out instead of raising an error. Object paths become plain strings so Value
// needs no sdbus type.
std::optional<Value> read(Kind kind, const sdbus::Variant& variant) {
    switch (kind) {
    case Kind::flag:
        if (variant.containsValueOfType<bool>()) return variant.get<bool>();
        break;
    case Kind::strength:
        if (variant.containsValueOfType<std::int16_t>()) return variant.get<std::int16_t>();
        break;
    case Kind::text:
        if (variant.containsValueOfType<std::string>()) return variant.get<std::string>();
        break;
    case Kind::path:
        if (variant.containsValueOfType<sdbus::ObjectPath>())
            return std::string(variant.get<sdbus::ObjectPath>());
        break;
    case Kind::texts:
        if (variant.containsValueOfType<std::vector<std::string>>())
            return variant.get<std::vector<std::string>>();
        break;
    case Kind::bytes:
        if (variant.containsValueOfType<Bytes>()) return variant.get<Bytes>();
        break;
    case Kind::byCompany:
        // Entries whose inner variant is not a byte array are skipped; a map with none left still
        // counts as a value, empty.
        if (variant.containsValueOfType<std::map<std::uint16_t, sdbus::Variant>>()) {
            std::map<std::uint16_t, Bytes> out;
            for (const auto& [company, data] :
                 variant.get<std::map<std::uint16_t, sdbus::Variant>>())
                if (data.containsValueOfType<Bytes>()) out[company] = data.get<Bytes>();
            return out;
        }
        break;
    }
    return std::nullopt;
}

} // namespace

// Names are looked up in the table first, and then the variant's type is checked; a name that
// fails either check is left out of the result.
Properties readProperties(const std::map<std::string, sdbus::Variant>& variants) {
    Properties out;
    for (const auto& [name, variant] : variants) {
        const auto kind = known().find(name);
        if (kind == known().end()) continue;
        if (auto value = read(kind->second, variant)) out.emplace(name, std::move(*value));
    }
    return out;
}

// Every interface is kept even when none of its properties are known, so has() still reports it.
Interfaces readInterfaces(const std::map<std::string, std::map<std::string, sdbus::Variant>>& all) {
    Interfaces out;
    for (const auto& [interface, variants] : all)
        out.emplace(interface, readProperties(variants));
    return out;
}

// Merges into the path's entry: an interface given here replaces its earlier properties whole, and
// other interfaces already on the path stay.
void ObjectCache::add(const std::string& path, const Interfaces& interfaces) {
    auto& object = objects_[path];
    for (const auto& [interface, properties] : interfaces)
        object[interface] = properties;
}

// An unknown path is ignored; once its last interface goes the path itself is erased, so has() and
// withInterface() never see an empty object.
void ObjectCache::remove(const std::string& path, const std::vector<std::string>& interfaces) {
    const auto object = objects_.find(path);
    if (object == objects_.end()) return;
    for (const auto& interface : interfaces)
        object->second.erase(interface);
    if (object->second.empty()) objects_.erase(object);
}

// Changes for a path or interface not yet added are dropped, not buffered. Changed values are
// applied before invalidated names are erased, so a name in both lists ends up absent.
void ObjectCache::change(const std::string& path, const std::string& interface,
                         const Properties& changed, const std::vector<std::string>& invalidated) {
    const auto object = objects_.find(path);
    if (object == objects_.end()) return;
    const auto properties = object->second.find(interface);
    if (properties == object->second.end()) return;
    for (const auto& [name, value] : changed)
        properties->second[name] = value;
    for (const auto& name : invalidated)
        properties->second.erase(name);
}

bool ObjectCache::has(const std::string& path, const std::string& interface) const {
    const auto object = objects_.find(path);
    return object != objects_.end() && object->second.contains(interface);
}

// The pointer points into the cache and may dangle after the next add, remove, change or clear.
const Value* ObjectCache::value(const std::string& path, const std::string& interface,
                                const std::string& name) const {
    const auto object = objects_.find(path);
    if (object == objects_.end()) return nullptr;
    const auto properties = object->second.find(interface);
    if (properties == object->second.end()) return nullptr;
    const auto found = properties->second.find(name);
    return found == properties->second.end() ? nullptr : &found->second;
}

// False when the property is absent or not a bool, so absent and false read alike.
bool ObjectCache::flag(const std::string& path, const std::string& interface,
                       const std::string& name) const {
    const auto* found = value(path, interface, name);
    return found && std::holds_alternative<bool>(*found) && std::get<bool>(*found);
}

// Empty when the property is absent or not a string.
std::string ObjectCache::text(const std::string& path, const std::string& interface,
                              const std::string& name) const {
    const auto* found = value(path, interface, name);
    return found && std::holds_alternative<std::string>(*found) ? std::get<std::string>(*found)
                                                                : std::string{};
}

std::vector<std::string> ObjectCache::withInterface(const std::string& interface) const {
    std::vector<std::string> paths;
    for (const auto& [path, interfaces] : objects_)
        if (interfaces.contains(interface)) paths.push_back(path);
    return paths;
}

// When the preferred company is not advertised, the entry with the smallest identifier is taken.
// Example: company 0x0A0B with bytes {0x01, 0x02} gives {0x0B, 0x0A, 0x01, 0x02}.
std::optional<Bytes> onAir(const std::map<std::uint16_t, Bytes>& byCompany,
                           std::uint16_t preferred) {
    if (byCompany.empty()) return std::nullopt;
    const auto found = byCompany.find(preferred);
    const auto& [company, bytes] = found != byCompany.end() ? *found : *byCompany.begin();
    Bytes data{static_cast<std::uint8_t>(company & 0xFF), static_cast<std::uint8_t>(company >> 8)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

std::string upper(std::string text) {
    // The character goes through unsigned char because std::toupper is undefined for negative
    // values other than EOF.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace vvx::platform::bluez
