// Protection control's device side against a private audio server: the hand-over of the
// default input, an app recording from the virtual microphone, and the server restarting under
// the watchers.

#include "app/control/DefaultInput.h"
#include "app/control/DeviceWatcher.h"
#include "app/control/LockSound.h"
#include "app/control/RecordingWatcher.h"
#include "app/control/Source.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/settings/SettingsStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vvx::control {
namespace {

using platform::Direction;
using testing::ChildProcess;
using testing::waitFor;

// Fixture over a private server reached through the inherited system and server members; main is
// handed to every watcher and to waitFor, so the reports that watchers post are seen while a test
// polls.
class ControlDevicesTest : public testing::PrivateServerTest {
  protected:
    platform::ManualExecutor main;
    // In-memory settings, so the restore key that the default-input hand-over writes starts out
    // absent in each test.
    platform::MemorySettingsStore settings;

    // Starts parec recording raw audio from the virtual microphone with the private server's
    // client environment; the tests reset the returned pointer to make the recording app leave.
    std::unique_ptr<ChildProcess> recorder() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"parec", "-d", "Veilvox_Mic", "--raw"},
            server.clientEnvironment());
    }
};

// A filtered microphone (a noise-cancelling filter chain) is the user's microphone: neither
// marked virtual nor put behind every other input when the model picks one by itself. Only the
// named virtual products go last.
TEST_F(ControlDevicesTest, FilteredMicrophonesRankAsMicrophones) {
    // Both remapped sources sit on the same Microphone, so they differ only in their properties: a
    // filter class here, and a USB bus with a loopback description below.
    server.pactl({"load-module", "module-remap-source", "source_name=Filtered", "master=Microphone",
                  "source_properties=\"device.description='Noise-cancelled mic' "
                  "device.class=filter\""});
    server.pactl({"load-module", "module-remap-source", "source_name=Cable", "master=Microphone",
                  "source_properties=\"device.description='Loopback Audio' device.bus=usb\""});
    struct Case {
        const char* name;
        bool isVirtual;
        std::int64_t rank;
    };
    // Expected result per device description: the plain and the filtered microphone share rank 3
    // and are not virtual, while the loopback cable and the server's virtual microphone are
    // virtual at rank 5.
    const Case cases[] = {
        {"Microphone", false, 3},
        {"Noise-cancelled mic", false, 3},
        {"Loopback Audio", true, 5},
        {"Veilvox_Mic", true, 5},
    };
    // With nullopt nothing is left out, so every input is listed, the virtual microphone included;
    // passing the microphone instead leaves it out, as the hand-over test does.
    const auto inputs = Source::inputs(system, std::nullopt);
    for (const auto& c : cases) {
        const auto found = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const Source& s) { return s.name == c.name; });
        // ASSERT ends this test at the first missing device, since the lines below dereference the
        // iterator; the streamed name tells which case failed.
        ASSERT_NE(found, inputs.end()) << c.name;
        EXPECT_EQ(found->isVirtual, c.isVirtual) << c.name;
        EXPECT_EQ(found->fallbackRank, c.rank) << c.name;
    }
}

TEST_F(ControlDevicesTest, HandsTheDefaultInputOverAndBack) {
    const auto mic = Source::virtualMic(system);
    ASSERT_TRUE(mic);
    EXPECT_TRUE(mic->isVirtual);
    EXPECT_EQ(mic->fallbackRank, 5);
    ASSERT_TRUE(Source::feed(system));
    // Leaving the virtual microphone out must leave exactly the real Microphone.
    const auto real = Source::inputs(system, mic);
    ASSERT_EQ(real.size(), 1u);
    EXPECT_EQ(real[0].name, "Microphone");

    // Routing switches the default input and stores the previous default's name under
    // restoreDefaultInputKey; savedDefaultInput turns that name back into the real device.
    routeDefaultInput(system, settings, mic->id);
    EXPECT_EQ(system.defaultDevice(Direction::input), mic->id);
    EXPECT_EQ(settings.stringValue(restoreDefaultInputKey), "Microphone");
    EXPECT_EQ(savedDefaultInput(system, settings)->id, real[0].id);

    // Restoring switches back to the saved device and erases the key once it has been used.
    restoreDefaultInput(system, settings, mic, std::nullopt);
    EXPECT_EQ(system.defaultDevice(Direction::input), real[0].id);
    EXPECT_FALSE(settings.contains(restoreDefaultInputKey));
}

TEST_F(ControlDevicesTest, ARecorderOnTheVirtualMicrophoneFlipsRecording) {
    std::vector<bool> reports;
    // The watcher reports once with the current state, false while nothing records, and again on
    // each change.
    RecordingWatcher watcher(system, idOf("Veilvox_Mic"), main,
                             [&](bool recorded) { reports.push_back(recorded); });
    ASSERT_TRUE(watcher.isListening());
    ASSERT_TRUE(waitFor(main, [&] { return reports.size() == 1; }));
    EXPECT_FALSE(reports[0]);

    auto app = recorder();
    // Checks back() rather than a count, so extra reports of the same state do not matter.
    ASSERT_TRUE(waitFor(main, [&] { return !reports.empty() && reports.back(); }));
    // Destroying the process ends its recording, and the watcher must report false again.
    app.reset();
    ASSERT_TRUE(waitFor(main, [&] { return !reports.back(); }));
}

TEST_F(ControlDevicesTest, WatchersSeeTheDevicesAgainAfterTheServerRestarts) {
    int changes = 0;
    // The callback only counts notifications; three listeners must be registered before the server
    // goes away.
    DeviceWatcher devices(system, main, [&] { ++changes; });
    ASSERT_EQ(devices.listenerCount(), 3u);
    const auto micId = idOf("Veilvox_Mic");
    std::vector<bool> reports;
    // This watcher keeps micId, which was taken before the kill.
    RecordingWatcher recording(system, micId, main, [&](bool r) { reports.push_back(r); });
    ASSERT_TRUE(waitFor(main, [&] { return reports.size() == 1; }));

    // The server dies and comes back under live watchers that are never re-created.
    server.kill();
    server.restart();
    // Nobody calls the audio system: it reconnects by itself and reports the devices.
    ASSERT_TRUE(waitFor(main, [&] { return changes >= 2; })) << "device list and default input";
    EXPECT_TRUE(system.isConnected());
    const auto mic = Source::virtualMic(system);
    ASSERT_TRUE(mic);
    ASSERT_TRUE(waitFor(main, [&] { return reports.size() >= 2; })) << "recording read again";

    // The recording watcher keeps working on the restarted server's virtual microphone.
    ASSERT_EQ(mic->id, micId) << "the server gave the device its old index again";
    auto app = recorder();
    ASSERT_TRUE(waitFor(main, [&] { return reports.back(); }));
}

// Started at login before the sound server: the watchers register anyway and hear of the
// server's arrival as of any restart.
TEST_F(ControlDevicesTest, WatchersMadeBeforeTheServerSeeItArrive) {
    // The server is down before the audio system is built, so construction must succeed without a
    // connection.
    server.kill();
    platform::PulseAudioSystem early(
        platform::PulseAudioSystem::Options{.server = server.address()});
    ASSERT_FALSE(early.isConnected());
    int changes = 0;
    DeviceWatcher devices(early, main, [&] { ++changes; });
    // All three listeners register even with no server there.
    EXPECT_EQ(devices.listenerCount(), 3u);

    server.restart();
    // The server's arrival must be reported as device changes, the same way a restart is.
    ASSERT_TRUE(waitFor(main, [&] { return changes >= 2; })) << "device list and default input";
    EXPECT_TRUE(early.isConnected());
    EXPECT_TRUE(Source::virtualMic(early));
}

TEST_F(ControlDevicesTest, TheLockSoundIsHeardOnTheDefaultOutput) {
    // The recording goes next to the server's socket: substr(5) drops a five-character scheme such
    // as "unix:" from the address, and parent_path gives the socket's folder.
    const auto recording =
        std::filesystem::path(server.address().substr(5)).parent_path() / "speakers.raw";
    // parec records the Speakers monitor as mono 32-bit little-endian floats at 48 kHz with a 10
    // ms latency, which is the layout the peak reader below assumes.
    ChildProcess listener({"parec", "-d", "Speakers.monitor", "--raw", "--format=float32le",
                           "--channels=1", "--rate=48000", "--latency-msec=10", recording.string()},
                          server.clientEnvironment());
    // Waits until the server lists a source output, that is until the listener is attached, so the
    // click cannot play before the recording starts.
    ASSERT_TRUE(waitFor([&] {
        return !server.pactl({"list", "short", "source-outputs"}).empty();
    })) << "the listener records before the click";
    // Lines logged from here on are captured; playing and flushing the lock sound must log
    // nothing.
    platform::LogCapture log;
    LockSound sound(system);
    sound.play();
    sound.flush();
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    // Re-reads the whole file on each call and returns the largest absolute sample; a trailing
    // partial float is skipped by the loop bound, so ten bytes give two samples, and NaN or
    // infinite values are ignored.
    const auto peak = [&] {
        std::ifstream file(recording, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
        float most = 0;
        for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
            float value = 0;
            std::memcpy(&value, bytes.data() + i, sizeof value);
            if (std::isfinite(value)) most = std::max(most, std::abs(value));
        }
        return most;
    };
    // Polls, since parec appends samples as they arrive; 0.05 is the level the click must exceed.
    EXPECT_TRUE(waitFor([&] { return peak() > 0.05f; }));
}

} // namespace
} // namespace vvx::control
