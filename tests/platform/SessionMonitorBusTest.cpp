// The session monitor against fake screen savers and a fake logind on a private bus.

#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/session/SessionMonitor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace vvx::platform;
using vvx::testing::PrivateBus;
using vvx::testing::waitFor;

constexpr const char* kControl = "test.SessionServices";

// The fake services, in the state the initial list names (see the script).
void startServices(PrivateBus& bus, const std::string& initial) {
    // Debian's interpreter, which has python3-dbus, whatever else is first in PATH.
    bus.startService({"/usr/bin/python3", VVX_SESSION_SERVICES, initial}, kControl);
}

class SessionMonitorBus : public ::testing::Test {
  protected:
    void start(const std::string& initial = "") {
        startServices(bus, initial);
        monitor = std::make_unique<SessionMonitor>(
            main, [this] { ++backs; }, SessionMonitor::Options{bus.address(), bus.address(), "c7"});
    }
    void send(const std::string& method, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{"dbus-send",     "--session",
                                      "--print-reply", std::string("--dest=") + kControl,
                                      "/control",      std::string(kControl) + "." + method};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = vvx::testing::runCommand(argv, bus.environment());
        ASSERT_EQ(result.status, 0) << method << ": " << result.output;
    }
    // Gives a stray event time to arrive: another signal that means nothing, then a pause.
    void settle() {
        send("PrepareForSleep", {"boolean:true"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        main.runPending();
    }

    PrivateBus bus;
    ManualExecutor main;
    int backs = 0;
    std::unique_ptr<SessionMonitor> monitor;
};

TEST_F(SessionMonitorBus, LocksAndReturnsFromEverySource) {
    start();
    EXPECT_FALSE(monitor->screenLocked());
    struct Step {
        const char* method;
        std::vector<std::string> arguments;
        bool locked;
        int backs; // total so far
    } steps[] = {
        {"ScreenSaver", {"string:freedesktop", "boolean:true"}, true, 0},
        {"ScreenSaver", {"string:freedesktop", "boolean:false"}, false, 1},
        {"ScreenSaver", {"string:gnome", "boolean:true"}, true, 1},
        {"ScreenSaver", {"string:gnome", "boolean:false"}, false, 2},
        {"LockedHint", {"boolean:true"}, true, 2},
        {"LockedHint", {"boolean:false"}, false, 3},
        {"Lock", {}, true, 3},
        {"Unlock", {}, false, 4},
        {"PrepareForSleep", {"boolean:true"}, false, 4},
        {"PrepareForSleep", {"boolean:false"}, false, 5},
        {"Active", {"boolean:false"}, false, 5},
        {"Active", {"boolean:true"}, false, 6},
    };
    for (const auto& step : steps) {
        send(step.method, step.arguments);
        ASSERT_TRUE(waitFor(main, [&] {
            return monitor->screenLocked() == step.locked && backs == step.backs;
        })) << step.method;
        settle();
        EXPECT_EQ(backs, step.backs) << step.method << ": no extra event";
    }
}

TEST_F(SessionMonitorBus, ALockInPlaceAtStartCounts) {
    for (const std::string initial : {"saver", "gnome-saver", "locked"}) {
        PrivateBus own;
        startServices(own, initial);
        SessionMonitor locked(main, [] {}, {own.address(), own.address(), "c7"});
        EXPECT_TRUE(locked.screenLocked()) << initial;
    }
}

TEST_F(SessionMonitorBus, WithoutTheServicesNothingIsLockedAndNothingHappens) {
    SessionMonitor alone(main, [this] { ++backs; }, {bus.address(), bus.address(), ""});
    EXPECT_FALSE(alone.screenLocked());
    main.runPending();
    EXPECT_EQ(backs, 0);
}

// A session's bus goes away at logout, or when its daemon is restarted; the monitor stops
// following it and the process carries on.
TEST_F(SessionMonitorBus, ABusThatGoesAwayEndsOnlyItsFollowing) {
    LogCapture log;
    start();
    bus.end();
    EXPECT_TRUE(waitFor(main, [&] {
        return log.contains("the bus connection for the screen saver ended") &&
               log.contains("the bus connection for the login session ended");
    })) << "waited for both loops to report their bus gone";
    EXPECT_FALSE(monitor->screenLocked());
    monitor.reset();
}

} // namespace
