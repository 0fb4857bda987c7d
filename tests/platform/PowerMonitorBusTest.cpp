// The power monitor against fake UPower and power-profiles-daemon services on a private bus.

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/power/PowerState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace vvx::platform;
using vvx::testing::PrivateBus;
using vvx::testing::runCommand;
using vvx::testing::waitFor;

// The fake services of python3-dbusmock's templates.
void startMock(PrivateBus& bus, const std::string& templ, const std::string& name,
               const std::string& parameters) {
    // Debian's interpreter, which has python3-dbusmock, whatever else is first in PATH.
    bus.startService({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", templ,
                      "--parameters", parameters},
                     name);
}

// Sets one property through Properties.Set with dbus-send on the private bus. The value is a typed
// dbus-send literal such as boolean:false, and a nonzero exit fails the test with the tool's
// output.
void setProperty(const PrivateBus& bus, const std::string& name, const std::string& path,
                 const std::string& iface, const std::string& property, const std::string& value) {
    const auto result = runCommand({"dbus-send", "--session", "--print-reply", "--dest=" + name,
                                    path, "org.freedesktop.DBus.Properties.Set", "string:" + iface,
                                    "string:" + property, "variant:" + value},
                                   bus.environment());
    ASSERT_EQ(result.status, 0) << result.output;
}

TEST(PowerMonitorBus, FollowsUPowerAndThePowerProfileOnTheMainLoop) {
    PrivateBus bus;
    // The mocks start with OnBattery true and the balanced profile, so the first state is on
    // battery without low power.
    startMock(bus, "upower", "org.freedesktop.UPower", "{\"OnBattery\": true}");
    startMock(bus, "power_profiles_daemon", "net.hadess.PowerProfiles",
              "{\"ActiveProfile\": \"balanced\"}");
    ManualExecutor main;
    int changes = 0;
    // An empty temporary folder serves as both kernel paths, so the files give no answer and only
    // the bus services decide the state.
    vvx::testing::TempDir none;
    PowerMonitor monitor(main, [&] { ++changes; },
                         {.busAddress = bus.address(),
                          .powerSupplies = none.path(),
                          .platformProfile = none / "platform_profile"});
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = false, .onBattery = true}));

    setProperty(bus, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                "OnBattery", "boolean:false");
    // Each property change should raise the change count by exactly one.
    ASSERT_TRUE(waitFor(main, [&] { return changes == 1; }));
    EXPECT_FALSE(monitor.isOnBattery());

    setProperty(bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                "net.hadess.PowerProfiles", "ActiveProfile", "string:power-saver");
    ASSERT_TRUE(waitFor(main, [&] { return changes == 2; }));
    // The power-saver profile turns lowPowerMode on, while onBattery keeps the false set by the
    // previous change.
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = true, .onBattery = false}));

    // The bus going away ends the following, not the process; the last answer stands.
    LogCapture log;
    bus.end();
    // This waitFor takes no executor: the end of the bus shows up as a message in the log, not as
    // a task on main.
    EXPECT_TRUE(waitFor([&] { return log.contains("the bus connection for power changes ended"); }))
        << "waited for the loop to report its bus gone";
    EXPECT_EQ(monitor.state(), (PowerState{.lowPowerMode = true, .onBattery = false}));
}

// Here the bus has no UPower or profile service, so the state comes from a fake power_supply tree
// with a discharging battery and a platform_profile reading low-power.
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
