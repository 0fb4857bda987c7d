/*
 * Answers whether the machine is on battery and whether it saves power, from two atomics fed by
 * D-Bus signals and, while an atomic is still unknown, from the kernel's files. The constructor
 * connects to the bus, reads UPower and each power-profiles service once, and registers a
 * PropertiesChanged handler for each before starting the bus loop. Handlers run on the bus thread;
 * they store the new value and post onChange to the main executor. Any thread can query, because
 * the atomics are shared with the handlers.
 */
#include "platform/power/PowerState.h"

#include "platform/DbusLoop.h"
#include "platform/Log.h"

#include <sdbus-c++/sdbus-c++.h>

#include <fstream>
#include <map>
#include <vector>

namespace vvx::platform {
namespace {

namespace fs = std::filesystem;

// Means no service has given a value yet; the services store 0 or 1.
constexpr int unknown = -1;
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Empty when the file is missing or unreadable, so a missing file never matches any expected word.
std::string firstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

struct Service {
    const char* name;
    const char* path;
    const char* interface;
    const char* property;
};
constexpr Service upower{"org.freedesktop.UPower", "/org/freedesktop/UPower",
                         "org.freedesktop.UPower", "OnBattery"};
// power-profiles-daemon under its current name, then its older one.
constexpr Service profiles[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles", "ActiveProfile"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles",
     "ActiveProfile"},
};

// get raises sdbus::Error when the variant holds another type; every caller catches it.
int fromValue(const Service& service, const sdbus::Variant& value) {
    if (service.property == std::string_view("OnBattery")) return value.get<bool>() ? 1 : 0;
    return value.get<std::string>() == "power-saver" ? 1 : 0;
}

} // namespace

// A missing directory ends the loop at once and gives false. Example: a Mains supply online "1"
// and a battery "Discharging" gives false, because external power wins.
bool onBatteryFromSysfs(const fs::path& powerSupplies) {
    std::error_code error;
    bool external = false;
    bool discharging = false;
    for (const auto& entry : fs::directory_iterator(powerSupplies, error)) {
        const std::string type = firstLine(entry.path() / "type");
        if ((type == "Mains" || type == "USB") && firstLine(entry.path() / "online") == "1")
            external = true;
        if (type == "Battery" && firstLine(entry.path() / "status") == "Discharging")
            discharging = true;
    }
    return !external && discharging;
}

// A battery with no scope file reads as scope "" and counts as internal.
bool hasInternalBattery(const fs::path& powerSupplies) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(powerSupplies, error))
        if (firstLine(entry.path() / "type") == "Battery" &&
            firstLine(entry.path() / "scope") != "Device")
            return true;
    return false;
}

bool lowPowerFromSysfs(const fs::path& platformProfile) {
    return firstLine(platformProfile) == "low-power";
}

PowerMonitor::PowerMonitor(Executor& main, std::function<void()> onChange)
    : PowerMonitor(main, std::move(onChange), Options{}) {}

// Every failure path leaves the atomics at unknown, or at what was read before, so the query
// functions still answer, from the files if need be.
PowerMonitor::PowerMonitor(Executor& main, std::function<void()> onChange, Options options)
    : options_(std::move(options)), onBattery_(std::make_shared<std::atomic<int>>(unknown)),
      lowPower_(std::make_shared<std::atomic<int>>(unknown)) {
    auto bus = std::make_unique<DbusLoop>();
    try {
        bus->connection = options_.busAddress.empty()
                              ? sdbus::createSystemBusConnection()
                              : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
    } catch (const sdbus::Error& error) {
        logLine("Veilvox: power state from the kernel's files only: no D-Bus (" +
                error.getMessage() + ")");
        // bus_ stays null here, so no handler is ever registered.
        return;
    }
    // Shared so all handlers call one callback without copying it.
    auto notify = std::make_shared<std::function<void()>>(std::move(onChange));
    // Captures bus and main by reference; that is sound only because follow is called within this
    // constructor.
    const auto follow = [&](const Service& service, std::shared_ptr<std::atomic<int>> value) {
        auto proxy = sdbus::createProxy(*bus->connection, service.name, service.path);
        try {
            const sdbus::Variant current =
                proxy->getProperty(service.property).onInterface(service.interface);
            value->store(fromValue(service, current));
        } catch (const sdbus::Error&) {
            // Not running now; its signals still count once it starts.
        }
        proxy->uponSignal("PropertiesChanged")
            .onInterface(propertiesInterface)
            .call([service, value, notify,
                   executor = &main](const std::string& interface,
                                     const std::map<std::string, sdbus::Variant>& changed,
                                     const std::vector<std::string>&) {
                // The signal is sent for every interface on the path; only the followed interface
                // and property are kept.
                if (interface != service.interface) return;
                const auto it = changed.find(service.property);
                if (it == changed.end()) return;
                try {
                    value->store(fromValue(service, it->second));
                } catch (const sdbus::Error&) {
                    return;
                }
                // onChange runs on the main executor, never on the bus thread.
                executor->post([notify] { (*notify)(); });
            });
        // Registration finishes before bus->start, so no signal is dispatched to a half-built
        // proxy.
        proxy->finishRegistration();
        bus->proxies.push_back(std::move(proxy));
    };
    try {
        follow(upower, onBattery_);
        // Both profile services write the same atomic; whichever reports last decides.
        for (const auto& service : profiles)
            follow(service, lowPower_);
        bus->start("power changes");
    } catch (const sdbus::Error& error) {
        logLine("Veilvox: following power changes failed: " + error.getMessage());
        // Dropping the loop drops its proxies, so nothing is followed; values already read stay as
        // they were read.
        bus.reset();
    }
    bus_ = std::move(bus);
}

PowerMonitor::~PowerMonitor() = default;

bool PowerMonitor::isOnBattery() const {
    const int value = onBattery_->load();
    // While unknown, every call reads the files again, so the answer follows the kernel without
    // signals.
    return value == unknown ? onBatteryFromSysfs(options_.powerSupplies) : value == 1;
}

bool PowerMonitor::isLowPowerModeEnabled() const {
    const int value = lowPower_->load();
    return value == unknown ? lowPowerFromSysfs(options_.platformProfile) : value == 1;
}

} // namespace vvx::platform
