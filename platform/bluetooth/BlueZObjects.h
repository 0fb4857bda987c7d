#pragma once
// What BlueZ publishes of its objects, in plain values that may cross threads: the properties
// the stick links read (adapter power, device connection and advertisement, GATT service and
// characteristic identity and value), read from D-Bus variants on the bus's thread and kept on
// the owner's.

#include <sdbus-c++/Types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vvx::platform::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kGattService = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr const char* kAgentManager = "org.bluez.AgentManager1";
inline constexpr const char* kAgent = "org.bluez.Agent1";

using Bytes = std::vector<std::uint8_t>;
using Value = std::variant<bool, std::int16_t, std::string, std::vector<std::string>, Bytes,
                           std::map<std::uint16_t, Bytes>>;
using Properties = std::map<std::string, Value>;
using Interfaces = std::map<std::string, Properties>;

// The properties of one interface that matter here; others, and values of an unexpected type,
// are left out.
Properties readProperties(const std::map<std::string, sdbus::Variant>& variants);
Interfaces readInterfaces(const std::map<std::string, std::map<std::string, sdbus::Variant>>& all);

// The objects BlueZ has, by path, kept up to date from its signals.
class ObjectCache {
  public:
    void clear() { objects_.clear(); }
    void add(const std::string& path, const Interfaces& interfaces);
    void remove(const std::string& path, const std::vector<std::string>& interfaces);
    void change(const std::string& path, const std::string& interface, const Properties& changed,
                const std::vector<std::string>& invalidated);

    bool has(const std::string& path, const std::string& interface) const;
    bool flag(const std::string& path, const std::string& interface, const std::string& name) const;
    std::string text(const std::string& path, const std::string& interface,
                     const std::string& name) const;
    const Value* value(const std::string& path, const std::string& interface,
                       const std::string& name) const;
    // Paths under the given interface, in path order.
    std::vector<std::string> withInterface(const std::string& interface) const;

  private:
    std::map<std::string, Interfaces> objects_;
};

// The manufacturer data as it was on the air. BlueZ hands it keyed by company identifier with
// the identifier taken off; this puts it back (little-endian) in front of its bytes. The preferred
// company's entry is taken when a device advertises several; none when there is no entry.
std::optional<Bytes> onAir(const std::map<std::uint16_t, Bytes>& byCompany,
                           std::uint16_t preferred);

// BlueZ writes UUIDs in lower case, the links compare them in upper case.
std::string upper(std::string text);

} // namespace vvx::platform::bluez
