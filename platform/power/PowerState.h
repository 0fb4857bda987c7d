#pragma once
// Whether the machine saves power and whether it runs on battery, and where the answers come
// from: UPower's "OnBattery" and power-profiles-daemon's "power-saver" profile over the system
// D-Bus, with the kernel's power-supply and platform-profile files when those services are
// missing. Changes are reported on the main executor.

#include "platform/Executor.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vvx::platform {

struct DbusLoop;

struct PowerState {
    bool lowPowerMode = false;
    bool onBattery = false;
    friend bool operator==(const PowerState&, const PowerState&) = default;
};

// From the kernel's files: on battery when no mains or USB supply is online and a battery
// discharges; low-power mode when the platform profile is "low-power".
bool onBatteryFromSysfs(const std::filesystem::path& powerSupplies);
bool lowPowerFromSysfs(const std::filesystem::path& platformProfile);
// Whether the machine has a battery of its own (a laptop): a supply of type "Battery" whose
// scope is not "Device" (the batteries of mice and headsets are).
bool hasInternalBattery(const std::filesystem::path& powerSupplies);

class PowerMonitor {
  public:
    struct Options {
        std::string busAddress; // empty: the system bus
        std::filesystem::path powerSupplies = "/sys/class/power_supply";
        std::filesystem::path platformProfile = "/sys/firmware/acpi/platform_profile";
    };

    // Reads the state now and then follows the services' change signals. onChange runs on main
    // after each change the services report; it may run after the state is equal again. main
    // must outlive the monitor.
    PowerMonitor(Executor& main, std::function<void()> onChange);
    PowerMonitor(Executor& main, std::function<void()> onChange, Options options);
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    // Any thread.
    bool isOnBattery() const;
    bool isLowPowerModeEnabled() const;
    PowerState state() const { return {isLowPowerModeEnabled(), isOnBattery()}; }

  private:
    const Options options_;
    // Absent: the service is not there, the kernel's files answer.
    std::shared_ptr<std::atomic<int>> onBattery_;
    std::shared_ptr<std::atomic<int>> lowPower_;
    std::unique_ptr<DbusLoop> bus_; // a proxy per service
};

} // namespace vvx::platform
