/*
 * Tests the two device watchers against a simulated audio system. DeviceWatcher turns device-list,
 * default-input and server connection events into one callback run on the main executor;
 * RecordingWatcher reads whether another client records from a device on its shared static queue
 * and hands each result to the main executor. Both must drop notifications that are still queued
 * once they are destroyed, and both log a listener registration that fails instead of keeping it.
 * settle() drains the recording queue before main, so every report that was read gets delivered.
 */
#include "app/control/DeviceWatcher.h"
#include "app/control/RecordingWatcher.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vvx::control;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::AudioEvent;
using vvx::platform::Direction;
using vvx::platform::LogCapture;
using vvx::platform::ManualExecutor;
using vvx::platform::SimulatedAudioSystem;

// Uses the UID as the name too, so log lines and lookups can name the device by it.
std::uint32_t addInput(SimulatedAudioSystem& system, const char* uid) {
    AudioDeviceInfo info;
    info.uid = uid;
    info.name = uid;
    info.inputChannels = 1;
    info.sampleRate = 48000;
    return system.addDevice(info);
}

// Runs the recording queue dry, then the main loop.
void settle(ManualExecutor& main) {
    // An empty sync returns only after every read queued before it has run.
    RecordingWatcher::queue().sync([] {});
    main.runPending();
}

TEST(DeviceWatcher, ReportsDeviceListAndDefaultInputChangesOnTheMainLoop) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    int changes = 0;
    auto watcher = std::make_unique<DeviceWatcher>(system, main, [&] { ++changes; });
    // Three listeners are registered when all registrations succeed.
    EXPECT_EQ(watcher->listenerCount(), 3u);

    const auto mic = addInput(system, "mic");
    EXPECT_EQ(changes, 0) << "only on the main loop";
    main.runPending();
    EXPECT_EQ(changes, 1);
    // Changing the default input and clearing the default output in the same pass bring the count
    // to 2, one more than before.
    system.setDefault(Direction::input, mic);
    system.setDefault(Direction::output, std::nullopt);
    main.runPending();
    EXPECT_EQ(changes, 2) << "the default output is not watched";

    // The server goes away and comes back: both are reported, the devices again after it.
    system.loseServer();
    main.runPending();
    EXPECT_EQ(changes, 3);
    system.restoreServer();
    main.runPending();
    // Restoring the server adds two: one for the server and one more for the device list.
    EXPECT_EQ(changes, 5);

    // A notification already queued when the watcher goes does nothing.
    addInput(system, "late");
    // The late device notification is already queued on main when the watcher is destroyed.
    watcher.reset();
    EXPECT_EQ(system.listenerCount(), 0u);
    main.runPending();
    EXPECT_EQ(changes, 5);
}

TEST(DeviceWatcher, AFailedRegistrationIsLoggedAndNotKept) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    system.failNextAddListener(AudioEvent::defaultInput, SimulatedAudioSystem::connectionLost);
    LogCapture log;
    int changes = 0;
    DeviceWatcher watcher(system, main, [&] { ++changes; });
    // The failed default-input registration is not counted, leaving two.
    EXPECT_EQ(watcher.listenerCount(), 2u);
    EXPECT_TRUE(log.contains("Veilvox: watching the default input failed: "));
    addInput(system, "mic");
    main.runPending();
    // The device-list listener still works without the default-input one.
    EXPECT_EQ(changes, 1);
}

TEST(RecordingWatcher, ReportsOnceAtConstructionThenEveryChangeInOrder) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    const auto mic = addInput(system, "Veilvox_Mic");
    std::vector<bool> reports;
    RecordingWatcher watcher(system, mic, main,
                             [&](bool recorded) { reports.push_back(recorded); });
    EXPECT_TRUE(watcher.isListening());
    EXPECT_TRUE(reports.empty()) << "reports reach the owner on the main loop";
    // The construction read goes through the queue and then main, so it arrives only after
    // settle().
    settle(main);
    EXPECT_EQ(reports, std::vector<bool>{false});

    // Each notification reads the state as it is when the read runs.
    for (bool recorded : {true, false, true}) {
        system.setRecordedByAnotherClient(mic, recorded);
        // Syncing after each change makes each read run before the next toggle, so all three
        // values appear in order rather than only the last.
        RecordingWatcher::queue().sync([] {});
    }
    settle(main);
    EXPECT_EQ(reports, (std::vector<bool>{false, true, false, true}));

    // A read that fails is logged and counts as not recorded.
    LogCapture log;
    // nullopt makes the read fail, which is reported as false.
    system.setRecordedByAnotherClient(mic, std::nullopt);
    settle(main);
    EXPECT_EQ(reports.back(), false);
    EXPECT_TRUE(log.contains("is recorded failed"));

    // The server restarts: the watcher reads again.
    system.setRecordedByAnotherClient(mic, true);
    // The value is set before the server drops, so the reread after the restore sees true.
    system.loseServer();
    system.restoreServer();
    settle(main);
    EXPECT_EQ(reports.back(), true);
}

TEST(RecordingWatcher, AReleasedWatchersLateReportsDoNothing) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    const auto mic = addInput(system, "Veilvox_Mic");
    int reports = 0;
    auto watcher = std::make_unique<RecordingWatcher>(system, mic, main, [&](bool) { ++reports; });
    system.setRecordedByAnotherClient(mic, true);
    RecordingWatcher::queue().sync([] {});
    // Two reports are waiting on main: the one from construction and the one for the change.
    EXPECT_EQ(main.pendingCount(), 2u);
    watcher.reset();
    // Destroying the watcher unregisters its listener and stops the two pending reports from
    // counting.
    EXPECT_EQ(system.listenerCount(), 0u);
    system.setRecordedByAnotherClient(mic, false);
    settle(main);
    EXPECT_EQ(reports, 0);
}

TEST(RecordingWatcher, AFailedRegistrationIsLoggedAndStillReportsOnce) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    const auto mic = addInput(system, "Veilvox_Mic");
    system.failNextAddListener(AudioEvent::recordedByAnotherClient,
                               SimulatedAudioSystem::noSuchDevice);
    LogCapture log;
    std::vector<bool> reports;
    RecordingWatcher watcher(system, mic, main, [&](bool r) { reports.push_back(r); });
    EXPECT_FALSE(watcher.isListening());
    EXPECT_TRUE(log.contains("Veilvox: watching who records from device " + std::to_string(mic) +
                             " failed: No such entity (-5)"));
    settle(main);
    // Without a listener there are no change reports, but the one read at construction still
    // arrives.
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(RecordingWatcher, ManyWatchersComeAndGoWhileTheDeviceChanges) {
    SimulatedAudioSystem system;
    ManualExecutor main;
    const auto mic = addInput(system, "Veilvox_Mic");
    std::atomic<bool> stop{false};
    // Toggles as fast as it can from another thread while watchers are created and destroyed on
    // this one, so notifications race with listener removal.
    std::thread toggler([&] {
        bool on = false;
        while (!stop.load())
            system.setRecordedByAnotherClient(mic, on = !on);
    });
    int reports = 0;
    for (int i = 0; i < 50; ++i) {
        RecordingWatcher watcher(system, mic, main, [&](bool) { ++reports; });
        main.runPending();
    }
    stop.store(true);
    toggler.join();
    settle(main);
    EXPECT_GT(reports, 0);
    // Every watcher removed its listener, whatever notifications were in flight.
    EXPECT_EQ(system.listenerCount(), 0u);
}

} // namespace
