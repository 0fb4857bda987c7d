// Raising a thread's priority through a fake RealtimeKit on a private bus, and without one;
// and a real-time thread that runs into its CPU limit.

#include "platform/ThreadPriority.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Realtime.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace vvx::platform;
using vvx::testing::PrivateBus;
using vvx::testing::threadCpuSeconds;
using Kind = ThreadPriority::Kind;

void startRealtimeKit(PrivateBus& bus, const std::string& parameters) {
    bus.startService({"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                      VVX_RTKIT_TEMPLATE, "--parameters", parameters},
                     "org.freedesktop.RealtimeKit1");
}

// The arguments of every call the fake received of one method.
std::vector<std::vector<sdbus::Variant>> callsOf(const PrivateBus& bus, const std::string& method) {
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto proxy = sdbus::createProxy(*connection, "org.freedesktop.RealtimeKit1",
                                    "/org/freedesktop/RealtimeKit1");
    std::vector<sdbus::Struct<std::uint64_t, std::vector<sdbus::Variant>>> calls;
    proxy->callMethod("GetMethodCalls")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(method)
        .storeResultsTo(calls);
    std::vector<std::vector<sdbus::Variant>> arguments;
    for (auto& call : calls)
        arguments.push_back(std::get<1>(call));
    return arguments;
}

// Raises a thread of its own, so the test's thread keeps its scheduling; returns what it got
// and its thread id.
std::pair<ThreadPriority, std::uint64_t> raiseInThread(const PriorityRequest& request) {
    std::pair<ThreadPriority, std::uint64_t> result;
    std::thread([&] {
        result = {raiseCurrentThread(request), static_cast<std::uint64_t>(gettid())};
    }).join();
    return result;
}

struct GrantCase {
    const char* name;
    std::string parameters;
    ThreadPriority expected;
    const char* method; // the call that must have carried this thread's id, or none
};

TEST(ThreadPriorityBus, AsksRealtimeKitAndReportsWhatItGranted) {
    const std::vector<GrantCase> cases = {
        {"grants", "{}", {Kind::realtime, 10, true}, "MakeThreadRealtimeWithPID"},
        {"caps the priority",
         "{\"MaxRealtimePriority\": 4}",
         {Kind::realtime, 4, true},
         "MakeThreadRealtimeWithPID"},
        {"refuses real time, grants nice",
         "{\"GrantRealtime\": false}",
         {Kind::nice, -11, true},
         "MakeThreadHighPriorityWithPID"},
        {"caps the nice level",
         "{\"GrantRealtime\": false, \"MinNiceLevel\": -5}",
         {Kind::nice, -5, true},
         "MakeThreadHighPriorityWithPID"},
        {"allows no real time",
         "{\"MaxRealtimePriority\": 0}",
         {Kind::nice, -11, true},
         "MakeThreadHighPriorityWithPID"},
        {"refuses both", "{\"GrantRealtime\": false, \"GrantNice\": false}", {}, nullptr},
        {"allows no raise at all",
         "{\"MaxRealtimePriority\": 0, \"MinNiceLevel\": 0}",
         {},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        startRealtimeKit(bus, c.parameters);
        const auto [got, tid] = raiseInThread({.realtimePriority = 10,
                                               .niceLevel = -11,
                                               .direct = false,
                                               .busAddress = bus.address()});
        EXPECT_EQ(got, c.expected) << got.text();
        if (!c.method) continue;
        const auto calls = callsOf(bus, c.method);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].at(0).get<std::uint64_t>(), static_cast<std::uint64_t>(getpid()));
        EXPECT_EQ(calls[0].at(1).get<std::uint64_t>(), tid);
    }
}

TEST(ThreadPriorityBus, BoundsRealTimeCpuAsRealtimeKitRequires) {
    PrivateBus bus;
    startRealtimeKit(bus, "{\"RTTimeUSecMax\": 150000}");
    raiseInThread({.direct = false, .busAddress = bus.address()});
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    EXPECT_LE(limit.rlim_max, rlim_t{150000});
    EXPECT_LE(limit.rlim_cur, limit.rlim_max / 2)
        << "the soft limit, which drops the thread, comes well before the kill at the hard one";
}

// The bus connections open on the bus, other than the one asking.
std::size_t connectionsOn(const PrivateBus& bus) {
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto proxy = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::vector<std::string> names;
    proxy->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
    return static_cast<std::size_t>(std::count_if(
               names.begin(), names.end(), [](auto& name) { return name.starts_with(':'); })) -
           1;
}

TEST(ThreadPriorityBus, EveryThreadAsksOverOneConnection) {
    PrivateBus bus;
    startRealtimeKit(bus, "{}");
    const std::size_t before = connectionsOn(bus);
    std::vector<std::uint64_t> tids;
    for (int i = 0; i < 3; ++i) {
        const auto [got, tid] = raiseInThread({.direct = false, .busAddress = bus.address()});
        EXPECT_EQ(got, (ThreadPriority{Kind::realtime, 10, true}));
        tids.push_back(tid);
    }
    EXPECT_EQ(connectionsOn(bus), before + 1);
    const auto calls = callsOf(bus, "MakeThreadRealtimeWithPID");
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].at(1).get<std::uint64_t>(), tids[i]);
}

// Under the limit RealtimeKit sets (200 ms of CPU without blocking), a real-time thread that
// runs half a second without waiting is dropped to normal scheduling and says so once; the
// process lives on (the kernel kills it at the hard limit otherwise).
void runPastTheRealtimeLimit() {
    if (!vvx::testing::limitRealtimeCpuAsRealtimeKitDoes()) std::_Exit(2);
    bool ok = false;
    std::thread([&] {
        if (raiseCurrentThread().kind != Kind::realtime) return;
        const double start = threadCpuSeconds();
        while (threadCpuSeconds() - start < 0.5) {
        }
        const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        ok = policy == SCHED_OTHER && takeRealtimeDrop() && !takeRealtimeDrop();
    }).join();
    std::_Exit(ok ? 0 : 1);
}

TEST(ThreadPriorityLimit, ARealtimeThreadPastItsLimitIsDroppedNotKilled) {
    if (!vvx::testing::mayRunRealtime())
        GTEST_SKIP() << "this process may not make a thread real-time";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runPastTheRealtimeLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPriorityBus, WithoutRealtimeKitTheThreadRunsOnAndSaysSo) {
    PrivateBus bus; // no daemon on it
    const auto [got, tid] = raiseInThread({.direct = false, .busAddress = bus.address()});
    EXPECT_EQ(got, ThreadPriority{});
    EXPECT_EQ(got.text(), "normal");
}

TEST(ThreadPriorityBus, DirectRaiseReportsWhatTheKernelHolds) {
    // Whether this process may raise itself depends on where the test runs; what is reported
    // must match the thread's scheduling either way.
    PrivateBus bus;
    ThreadPriority got;
    int policy = -1, nice = 0;
    sched_param param{};
    std::thread([&] {
        got = raiseCurrentThread({.busAddress = bus.address()});
        policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        sched_getparam(0, &param);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }).join();
    switch (got.kind) {
    case Kind::realtime:
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, 10);
        EXPECT_EQ(got.text(), "fifo:10");
        break;
    case Kind::nice:
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(nice, -11);
        EXPECT_EQ(got.text(), "nice:-11");
        break;
    case Kind::normal:
        EXPECT_EQ(policy, SCHED_OTHER);
        break;
    }
}

} // namespace
