// The libpulse audio system against a private server: devices, defaults, volumes, listeners
// and who records from what.

#include "platform/pulse/PulseAudioSystem.h"
#include "platform/ManualExecutor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/StreamRequests.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace vvx::platform {
namespace {

using testing::ChildProcess;
using testing::waitFor;

// Listener callbacks are posted to this executor rather than run on the server's thread. They run
// only when a test drains it through the executor form of waitFor, as the listener test shows.
class PulseAudioSystemTest : public testing::PrivateServerTest {
  protected:
    ManualExecutor executor;

    // Asks the system for the full device list on each call and looks for the uid.
    bool listed(const std::string& uid) {
        const auto all = system.devices();
        return std::any_of(all.begin(), all.end(), [&](auto& d) { return d.uid == uid; });
    }
    // Counts the events of one listener; the count changes only when the executor runs.
    std::uint64_t listen(AudioEvent event, std::uint32_t device, int& count) {
        // A status of 0 and a nonzero token mark success. The token is what removeListener takes.
        const auto result = system.addListener(event, device, executor, [&count] { ++count; });
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.token, 0u);
        return result.token;
    }
};

TEST_F(PulseAudioSystemTest, ListsSinksAndSourcesInOneIdSpaceWithoutMonitors) {
    ASSERT_TRUE(system.isConnected());
    const auto all = system.devices();
    std::set<std::uint32_t> ids;
    std::set<std::string> uids;
    for (const auto& device : all) {
        EXPECT_NE(device.id, 0u);
        ids.insert(device.id);
        uids.insert(device.uid);
        EXPECT_EQ(device.uid.find(".monitor"), std::string::npos) << device.uid;
    }
    // If any id were shared between a sink and a source, the set would be smaller than the list.
    EXPECT_EQ(ids.size(), all.size()) << "ids are unique across sinks and sources";
    EXPECT_EQ(uids,
              (std::set<std::string>{"Veilvox_Feed", "Speakers", "Veilvox_Mic", "Microphone"}));

    const auto feed = system.device(idOf("Veilvox_Feed"));
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->name, "Veilvox_Feed");
    // The feed is a sink: it has two output channels and no input side.
    EXPECT_EQ(feed->outputChannels, 2);
    EXPECT_EQ(feed->inputChannels, 0);
    EXPECT_EQ(feed->sampleRate, 48000);
    EXPECT_EQ(feed->transport, Transport::virtualDevice);

    const auto mic = system.device(idOf("Microphone"));
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->inputChannels, 1);
    EXPECT_EQ(mic->outputChannels, 0);
    // The virtual microphone has two channels, while the pipe microphone it stands beside is mono.
    EXPECT_EQ(system.device(idOf("Veilvox_Mic"))->inputChannels, 2);

    // Lookups by a monitor's uid, an unknown uid or an empty uid all come back empty. So do
    // lookups by id 0, which no device has, and by an id far past any real device.
    EXPECT_FALSE(system.deviceIdForUID("Veilvox_Feed.monitor"));
    EXPECT_FALSE(system.deviceIdForUID("Nothing"));
    EXPECT_FALSE(system.deviceIdForUID(""));
    EXPECT_FALSE(system.device(0));
    EXPECT_FALSE(system.device(999'999));
}

// The server classes filter chains, null devices and bus-less sources apart from hardware; the
// engine calls only products named as virtual devices virtual, so a filtered microphone stays a
// microphone (and is not marked "[virtual]").
TEST_F(PulseAudioSystemTest, OnlyNamedVirtualProductsAreVirtualDevices) {
    // The remapped source is marked with the filter class. The null sink claims a usb bus.
    server.pactl({"load-module", "module-remap-source", "source_name=Filtered", "master=Microphone",
                  "source_properties=\"device.description=Noise-cancelled device.class=filter\""});
    server.pactl({"load-module", "module-null-sink", "sink_name=Cable",
                  "sink_properties=\"device.description=Loopback device.bus=usb\""});
    struct Case {
        const char* uid;
        bool isVirtual;
    };
    // Cable counts as virtual even though its properties claim a usb bus. Filtered does not count
    // as virtual even though it is a filter. The " [virtual]" suffix on the description follows
    // the same flag.
    const Case cases[] = {
        {"Veilvox_Mic", true}, {"Veilvox_Feed", true}, {"Cable", true},
        {"Microphone", false}, {"Filtered", false},    {"Speakers", false},
    };
    for (const auto& c : cases) {
        const auto found = device(c.uid);
        EXPECT_EQ(found.isVirtual(), c.isVirtual) << c.uid;
        EXPECT_EQ(found.description().ends_with(" [virtual]"), c.isVirtual) << found.description();
    }
    // isVirtual and transport are separate: Filtered is not virtual, yet its transport is still
    // virtualDevice.
    EXPECT_EQ(system.device(idOf("Filtered"))->transport, Transport::virtualDevice)
        << "the server's class stays the transport";
}

TEST_F(PulseAudioSystemTest, DefaultsAndVolumesReadAndSet) {
    const auto feed = idOf("Veilvox_Feed");
    const auto mic = idOf("Microphone");
    const auto virtualMic = idOf("Veilvox_Mic");
    // The private server starts with Speakers and Microphone as its defaults.
    EXPECT_EQ(system.defaultDevice(Direction::output), idOf("Speakers"));
    EXPECT_EQ(system.defaultDevice(Direction::input), mic);

    EXPECT_EQ(system.setDefaultDevice(Direction::output, feed), 0);
    EXPECT_EQ(system.defaultDevice(Direction::output), feed);
    EXPECT_EQ(system.setDefaultDevice(Direction::input, virtualMic), 0);
    EXPECT_EQ(system.defaultDevice(Direction::input), virtualMic);
    // Both rejected calls return nonzero and leave the default unchanged, as the check after them
    // shows.
    EXPECT_NE(system.setDefaultDevice(Direction::output, mic), 0) << "a source is no output";
    EXPECT_NE(system.setDefaultDevice(Direction::input, 999'999), 0);
    EXPECT_EQ(system.defaultDevice(Direction::output), feed);

    // Volumes are fractions from 0 to 1. A round trip matches to within 0.01 rather than exactly.
    EXPECT_TRUE(system.setVolume(feed, Direction::output, 0.5f));
    EXPECT_NEAR(system.volume(feed, Direction::output).value_or(-1), 0.5f, 0.01f);
    EXPECT_TRUE(system.setVolume(mic, Direction::input, 0.25f));
    EXPECT_NEAR(system.volume(mic, Direction::input).value_or(-1), 0.25f, 0.01f);
    EXPECT_FALSE(system.volume(feed, Direction::input)) << "a sink has no input volume";
    EXPECT_FALSE(system.setVolume(feed, Direction::input, 1.0f));
    // Values above 1 or below 0 are refused, and the earlier 0.5 stays in place.
    EXPECT_FALSE(system.setVolume(feed, Direction::output, 1.5f));
    EXPECT_FALSE(system.setVolume(feed, Direction::output, -0.1f));
    EXPECT_NEAR(system.volume(feed, Direction::output).value_or(-1), 0.5f, 0.01f);
}

TEST_F(PulseAudioSystemTest, ChangesReachListenersOnTheirExecutorOnly) {
    int lists = 0, outputs = 0, inputs = 0, properties = 0, removed = 0;
    listen(AudioEvent::deviceList, 0, lists);
    listen(AudioEvent::defaultOutput, 0, outputs);
    listen(AudioEvent::defaultInput, 0, inputs);
    listen(AudioEvent::deviceProperties, idOf("Veilvox_Feed"), properties);
    // This listener is removed before any change happens, so its count must stay at 0.
    const auto gone = listen(AudioEvent::deviceList, 0, removed);
    system.removeListener(gone);

    server.pactl({"load-module", "module-null-sink", "sink_name=Extra"});
    // Posted, not run: nothing runs on the server's thread.
    ASSERT_TRUE(waitFor([&] { return executor.pendingCount() > 0; }));
    EXPECT_EQ(lists, 0);
    ASSERT_TRUE(waitFor(executor, [&] { return lists >= 1; }));
    EXPECT_TRUE(listed("Extra"));

    server.pactl({"set-default-sink", "Veilvox_Feed"});
    ASSERT_TRUE(waitFor(executor, [&] { return outputs >= 1; }));
    server.pactl({"set-default-source", "Veilvox_Mic"});
    ASSERT_TRUE(waitFor(executor, [&] { return inputs >= 1; }));
    server.pactl({"set-sink-volume", "Veilvox_Feed", "40%"});
    ASSERT_TRUE(waitFor(executor, [&] { return properties >= 1; }));

    // The snapshot keeps the unload's deviceList event apart from the one the load produced.
    const int before = lists;
    server.pactl({"unload-module", "module-null-sink"});
    ASSERT_TRUE(waitFor(executor, [&] { return lists > before; }));
    EXPECT_FALSE(listed("Extra"));
    EXPECT_EQ(removed, 0) << "a removed listener gets nothing";
}

TEST_F(PulseAudioSystemTest, RegistrationFailsForDevicesThatCannotHaveTheEvent) {
    // A sink cannot be recorded from, so registering for that event on a sink fails and returns
    // token 0.
    const auto result = system.addListener(AudioEvent::recordedByAnotherClient,
                                           idOf("Veilvox_Feed"), executor, [] {});
    EXPECT_NE(result.status, 0) << "a sink is not recorded from";
    EXPECT_EQ(result.token, 0u);
    EXPECT_NE(system.addListener(AudioEvent::deviceProperties, 999'999, executor, [] {}).status, 0);
    EXPECT_FALSE(system.isRecordedByAnotherClient(idOf("Veilvox_Feed")));
}

// Any recorder counts, this process's own streams too: the stick's audio bridge records the
// virtual microphone from inside the application, and its call must count as the microphone in
// use. A stream that is opened but not started records nothing.
TEST_F(PulseAudioSystemTest, RunningSomewhereFollowsEveryRecorderOursIncluded) {
    const auto virtualMic = idOf("Veilvox_Mic");
    int changes = 0;
    // Each change in whether the virtual microphone is being recorded adds one to changes. The
    // counts 1 to 4 below follow start, close, the child starting and the child ending.
    listen(AudioEvent::recordedByAnotherClient, virtualMic, changes);
    EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), false);

    {
        auto own = system.openStream(testing::streamRequest(Direction::input, virtualMic, 48000),
                                     testing::inputCallbacks([](const InputBlock&) {}));
        ASSERT_FALSE(own.failure) << own.failure.step;
        // Opening a stream without starting it records nothing, so the answer stays false.
        EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), false) << "not started yet";
        // start returns something false on success.
        ASSERT_FALSE(own.stream->start());
        ASSERT_TRUE(waitFor(executor, [&] { return changes >= 1; }));
        EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), true);
        EXPECT_EQ(system.isRecordedByAnotherClient(idOf("Microphone")), false)
            << "only the source recorded from";
    }
    // Leaving the block ends this process's own recording stream, which makes the second change.
    ASSERT_TRUE(waitFor(executor, [&] { return changes >= 2; }));
    EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), false);

    {
        // parec run as a separate client records the same source. Leaving the block ends it, which
        // makes the fourth change.
        ChildProcess recorder({"parec", "-d", "Veilvox_Mic", "--raw"}, server.clientEnvironment());
        ASSERT_TRUE(waitFor(executor, [&] { return changes >= 3; }));
        EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), true);
    }
    ASSERT_TRUE(waitFor(executor, [&] { return changes >= 4; }));
    EXPECT_EQ(system.isRecordedByAnotherClient(virtualMic), false);
}

TEST(PulseAudioSystemWithoutServer, AnswersEmptyAndFailsFast) {
    // The socket path points at nothing, so the connection can never be made.
    PulseAudioSystem system(PulseAudioSystem::Options{.server = "unix:/nonexistent/native"});
    ManualExecutor executor;
    EXPECT_FALSE(system.isConnected());
    EXPECT_TRUE(system.devices().empty());
    EXPECT_FALSE(system.defaultDevice(Direction::input));
    EXPECT_NE(system.setDefaultDevice(Direction::output, 2), 0);
    // A server-wide listener waits for the server: a watcher made before it must see it come.
    const auto listener = system.addListener(AudioEvent::deviceList, 0, executor, [] {});
    EXPECT_EQ(listener.status, 0);
    EXPECT_NE(listener.token, 0u);
    const auto opened = system.openStream(testing::streamRequest(Direction::input, 1, 48000),
                                          testing::inputCallbacks([](const InputBlock&) {}));
    EXPECT_FALSE(opened.stream);
    // The failure names the libpulse step that failed, here the connection itself.
    EXPECT_EQ(opened.failure.step, "pa_context_connect");
    EXPECT_NE(opened.failure.status, 0);
}

} // namespace
} // namespace vvx::platform
