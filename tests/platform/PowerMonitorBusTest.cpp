// The power monitor against fake UPower and power-profiles-daemon services on a private bus.

#include "platform/ManualExecutor.h"
#include "platform/power/PowerState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace vvx::platform;
using vvx::testing::ChildProcess;
using vvx::testing::runCommand;
using vvx::testing::waitFor;

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A private bus daemon with the fake services on it.
class PrivateBus {
  public:
    PrivateBus() {
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            std::map<std::string, std::string>{}, (dir_ / "address").string());
        if (!waitFor([&] { return readText(dir_ / "address").find('\n') != std::string::npos; }))
            throw std::runtime_error("the private bus did not start");
        const std::string printed = readText(dir_ / "address");
        address_ = printed.substr(0, printed.find('\n'));
    }
    const std::string& address() const { return address_; }

    void startMock(const std::string& templ, const std::string& name,
                   const std::string& parameters) {
        mocks_.push_back(std::make_unique<ChildProcess>(
            // Debian's interpreter, which has python3-dbusmock, whatever else is first in PATH.
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--session",
                                     "--template", templ, "--parameters", parameters},
            environment(), (dir_ / (templ + ".log")).string()));
        if (!waitFor([&] { return !mocks_.back()->running() || hasOwner(name); }) ||
            !hasOwner(name))
            throw std::runtime_error("the fake " + templ +
                                     " did not start: " + readText(dir_ / (templ + ".log")));
    }

    void setProperty(const std::string& name, const std::string& path, const std::string& iface,
                     const std::string& property, const std::string& value) {
        const auto result =
            runCommand({"dbus-send", "--session", "--print-reply", "--dest=" + name, path,
                        "org.freedesktop.DBus.Properties.Set", "string:" + iface,
                        "string:" + property, "variant:" + value},
                       environment());
        ASSERT_EQ(result.status, 0) << result.output;
    }

  private:
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
    }
    bool hasOwner(const std::string& name) {
        return runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           "string:" + name},
                          environment())
                   .output.find("boolean true") != std::string::npos;
    }

    vvx::testing::TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> mocks_;
};

TEST(PowerMonitorBus, FollowsUPowerAndThePowerProfileOnTheMainLoop) {
    PrivateBus bus;
    bus.startMock("upower", "org.freedesktop.UPower", "{\"OnBattery\": true}");
    bus.startMock("power_profiles_daemon", "net.hadess.PowerProfiles",
                  "{\"ActiveProfile\": \"balanced\"}");
    ManualExecutor main;
    int changes = 0;
    vvx::testing::TempDir none;
    PowerMonitor monitor(main, [&] { ++changes; },
                         {.busAddress = bus.address(),
                          .powerSupplies = none.path(),
                          .platformProfile = none / "platform_profile"});
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = false, .onBattery = true}));

    bus.setProperty("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                    "OnBattery", "boolean:false");
    ASSERT_TRUE(waitFor(main, [&] { return changes == 1; }));
    EXPECT_FALSE(monitor.isOnBattery());

    bus.setProperty("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                    "net.hadess.PowerProfiles", "ActiveProfile", "string:power-saver");
    ASSERT_TRUE(waitFor(main, [&] { return changes == 2; }));
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = true, .onBattery = false}));
}

TEST(PowerMonitorBus, WithoutTheServicesTheKernelsFilesAnswer) {
    PrivateBus bus;
    vvx::testing::TempDir sys;
    std::filesystem::create_directories(sys / "BAT0");
    std::ofstream(sys / "BAT0" / "type") << "Battery\n";
    std::ofstream(sys / "BAT0" / "status") << "Discharging\n";
    std::ofstream(sys / "platform_profile") << "low-power\n";
    ManualExecutor main;
    PowerMonitor monitor(main, [] {},
                         {.busAddress = bus.address(),
                          .powerSupplies = sys.path(),
                          .platformProfile = sys / "platform_profile"});
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = true, .onBattery = true}));
}

} // namespace
