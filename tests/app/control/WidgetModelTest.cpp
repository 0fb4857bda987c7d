// The widget model on the simulated audio system, with the real router over a quiet engine, and
// every queue a manual one, so each test says exactly when work runs.
#include "app/control/WidgetModel.h"

#include "app/control/DefaultInput.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"

#include "tests/support/DeviceInfo.h"
#include "tests/support/QuietRouterEngine.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vvx::control {
namespace {

using MicAccess = WidgetModel::MicAccess;
using Tone = WidgetModel::Tone;
using platform::AudioDeviceInfo;
using platform::Transport;

// One millisecond in the units main.advance takes, a million to the millisecond, so 30'000 * kMs
// is the thirty-second linger.
constexpr std::int64_t kMs = 1'000'000;

// A level meter that remembers the source it was opened for and whether it was stopped, so tests
// can tell stale taps from the installed one.
struct Meter final : WidgetModel::LevelMeter {
    std::string source;
    bool stopped = false;
    // A fixed 0.1, so a test can compare the model's wave level against exactly this value.
    std::optional<float> level() override { return 0.1f; }
    void stop() override { stopped = true; }
};

// Members are destroyed in reverse order and model is declared last, so the model goes before the
// audio system, settings, executors and engine its Environment refers to.
class WidgetModelTest : public ::testing::Test {
  protected:
    platform::SimulatedAudioSystem audio;
    platform::MemorySettingsStore settings;
    // No work runs until a test calls runPending or advance on these, and main is handed to the
    // model twice.
    platform::ManualExecutor main, devices, taps, background;
    vvx::testing::QuietRouterEngine engine;
    platform::PowerState power;
    // Read through a lambda on each call, so a test changes it and then calls refreshMicAccess for
    // the model to see the new value.
    MicAccess access = MicAccess::granted;
    // Counters bumped by the sound callback and by onShowRequiredUpdate; the lock test zeroes them
    // just before each toggle.
    int sounds = 0, shownUpdates = 0;
    std::vector<std::shared_ptr<Meter>> meters;
    std::vector<std::string> stats;
    bool statsOn = true;
    // Simulated device ids, filled in by addDevices; feed and mic stay 0 when the virtual devices
    // are left out.
    std::uint32_t builtIn = 0, usb = 0, feed = 0, mic = 0;
    std::unique_ptr<WidgetModel> model;

    // Two physical inputs and, unless asked otherwise, the virtual feed output and virtual
    // microphone, with the built-in input made the default.
    void addDevices(bool virtualDevices = true) {
        builtIn = audio.addDevice(
            vvx::testing::deviceInfo("alsa_input.pci", "Built-in Mic", 2, 0, Transport::builtIn));
        usb = audio.addDevice(
            vvx::testing::deviceInfo("alsa_input.usb", "USB Mic", 1, 0, Transport::usb));
        // Passing false models a sound server whose virtual microphone is missing, which is what
        // makes the model offer to add it back.
        if (virtualDevices) {
            feed = audio.addDevice(vvx::testing::deviceInfo("Veilvox_Feed", "Veilvox_Feed", 0, 2,
                                                            Transport::virtualDevice));
            mic = audio.addDevice(vvx::testing::deviceInfo("Veilvox_Mic", "Veilvox_Mic", 2, 0,
                                                           Transport::virtualDevice));
        }
        audio.setDefault(platform::Direction::input, builtIn);
    }
    // Builds a fresh model over the fixture's current state and replaces any earlier one; the
    // callbacks capture this, so they read fields as they are when called.
    void make() {
        model = std::make_unique<WidgetModel>(WidgetModel::Environment{
            audio,
            settings,
            main,
            devices,
            taps,
            background,
            main,
            engine,
            [](std::function<void()> task) { task(); },
            [this] { ++sounds; },
            [this] { return power; },
            [this] { return access; },
            [] { return std::int64_t{1}; },
            [] { return false; },
            [this](const Source& source) {
                // Every meter the factory makes is kept, including ones the model later stops, so
                // tests can check each tap that was ever opened.
                auto meter = std::make_shared<Meter>();
                meter->source = source.name;
                meters.push_back(meter);
                return meter;
            },
            "AMD Ryzen 7 7840U",
            [this] { return statsOn; },
            [this] { stats.push_back("session"); },
            [this] { stats.push_back("error"); },
            [this] { stats.push_back("slowdown"); },
            [this](double ms) {
                stats.push_back("round " + std::to_string(static_cast<int>(ms)));
            }});
        model->onShowRequiredUpdate = [this] { ++shownUpdates; };
    }
    // Runs device scans, watcher reports and router work until nothing is left.
    void settle() {
        // A fixed six rounds rather than a loop until empty, because each step can queue work for
        // another queue: a scan feeds the watcher, the watcher posts to main, and a router flush
        // posts back to main.
        for (int i = 0; i < 6; ++i) {
            devices.runPending();
            // Syncing an empty task returns once the watcher's queue has run everything posted
            // before it.
            RecordingWatcher::queue().sync([] {});
            main.runPending();
            // main runs again after the flush to deliver whatever the router's work posted to it.
            model->router().flush();
            main.runPending();
        }
    }
    // The usual starting point: setup is marked done before the model is built and started, then
    // every queue is drained.
    void ready() {
        settings.set("setupDone", true);
        addDevices();
        make();
        model->start();
        settle();
    }
};

// Every caller of the toggle (the popover, the stick, the services) meets the same gate: a lock
// that can't turn on for want of the virtual microphone offers to add it back, and only then.
TEST_F(WidgetModelTest, TheLockToggleFollowsTheGate) {
    // Each row gives the starting state (update pending, protection wished for, virtual devices
    // present, access, server down), then the expected wish and the expected counts of sounds,
    // shown updates and offers after one toggle.
    struct Case {
        const char* name;
        bool requiredUpdate, wish, devices;
        MicAccess access;
        bool serverDown;
        bool wishAfter;
        int sound, shown, offered;
    } cases[] = {
        {"off, can protect: on with a sound", false, false, true, MicAccess::granted, false, true,
         1, 0, 0},
        {"on: off with a sound", false, true, true, MicAccess::granted, false, false, 1, 0, 0},
        {"off, no virtual devices: offers to add them", false, false, false, MicAccess::granted,
         false, false, 0, 0, 1},
        {"off, no virtual devices, access denied: no offer", false, false, false, MicAccess::denied,
         false, false, 0, 0, 0},
        {"off, no virtual devices, access unknown: no offer", false, false, false,
         MicAccess::unknown, false, false, 0, 0, 0},
        {"off, sound server down: no offer", false, false, true, MicAccess::granted, true, false, 0,
         0, 0},
        {"update pending, off: shows the update", true, false, true, MicAccess::granted, false,
         false, 0, 1, 0},
        {"update pending, on: turns off like any toggle", true, true, true, MicAccess::granted,
         false, false, 1, 0, 0},
    };
    // The fixture persists across rows, so each row first clears devices, revives the server and
    // wipes settings before building its own model.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& id : audio.devices())
            audio.removeDevice(id.id);
        audio.restoreServer();
        settings.removeAll();
        settings.set("setupDone", true);
        access = c.access;
        addDevices(c.devices);
        make();
        int offered = 0;
        // offered is local to the row and captured by reference, which is why the model is reset
        // at the end of the row, before offered goes out of scope.
        model->onVirtualMicMissing = [&] { ++offered; };
        model->start();
        settle();
        if (c.wish) model->setWantsProtection(true);
        // Another client recording the virtual microphone keeps a required update from stopping
        // protection on its own, as StatusTitlesAndDetails shows, so the toggle alone decides the
        // outcome.
        if (c.requiredUpdate) audio.setRecordedByAnotherClient(mic, true), settle();
        if (c.requiredUpdate) model->setRequiredUpdate("2.0");
        if (c.serverDown) audio.loseServer(), settle();
        // Zeroed after setup so only the toggle's own effects are counted.
        sounds = shownUpdates = 0;
        model->toggleLock();
        EXPECT_EQ(model->wantsProtection(), c.wishAfter);
        EXPECT_EQ(sounds, c.sound);
        EXPECT_EQ(shownUpdates, c.shown);
        EXPECT_EQ(offered, c.offered);
        model.reset();
    }
}

// One model runs every row, so each row sets access, setup, mic use and wish itself. The rows show
// that protect needs both the wish and granted access, that listening needs an app recording,
// setup done and no protection, and that denied access leaves no input.
TEST_F(WidgetModelTest, TheRequestCarriesInputProtectionAndListening) {
    ready();
    struct Case {
        MicAccess access;
        bool inUse, setupDone, wish;
        bool input, protect, listening;
    } cases[] = {
        {MicAccess::granted, false, true, true, true, true, false},
        {MicAccess::granted, true, true, false, true, false, true},
        {MicAccess::granted, true, false, false, true, false, false},
        {MicAccess::granted, true, true, true, true, true, false},
        {MicAccess::denied, true, true, true, false, false, false},
    };
    for (const auto& c : cases) {
        access = c.access;
        settings.set("setupDone", c.setupDone);
        // refreshMicAccess is what makes the model read the changed access field; without it, the
        // last row would still see granted.
        model->refreshMicAccess();
        model->micInUseChanged(c.inUse);
        model->setWantsProtection(c.wish);
        const auto request = model->request();
        EXPECT_EQ(request.input.has_value(), c.input);
        EXPECT_EQ(request.protect, c.protect);
        EXPECT_EQ(request.listening, c.listening);
        EXPECT_EQ(request.hopMs, 50);
    }
}

// Trace: the first stop at 0 s would end listening at 30 s, but the new recorder at 10 s cancels
// that; the second stop at 10 s ends it at 40 s, so it is still on at 35 s and off at 40 s.
TEST_F(WidgetModelTest, ListeningLingersThirtySecondsAfterTheLastRecorder) {
    ready();
    model->micInUseChanged(true);
    model->micInUseChanged(false);
    EXPECT_TRUE(model->request().listening);
    main.advance(10'000 * kMs);
    model->micInUseChanged(true); // another app starts within the linger
    model->micInUseChanged(false);
    main.advance(25'000 * kMs);
    EXPECT_TRUE(model->request().listening) << "the first linger's end was cancelled";
    main.advance(5'000 * kMs);
    EXPECT_FALSE(model->request().listening);
}

// Trace: strong at 0 ms, then veryStrong at 200 ms, which is saved at once; at 600 ms the applied
// level is still balanced, and by 650 ms it is veryStrong. So it lands between 400 and 450 ms
// after the last change, once, skipping strong.
TEST_F(WidgetModelTest, TheLevelReachesRequestsOnceAfterTheLastChange) {
    ready();
    model->setLevel(ProtectionLevel::strong);
    main.advance(200 * kMs);
    model->setLevel(ProtectionLevel::veryStrong);
    EXPECT_EQ(settings.intValue("protectionStrength"), 2);
    main.advance(400 * kMs);
    EXPECT_EQ(model->appliedLevel(), ProtectionLevel::balanced);
    main.advance(50 * kMs);
    EXPECT_EQ(model->appliedLevel(), ProtectionLevel::veryStrong);
    // Ending on the level already applied leaves nothing to apply, and 500 ms later it is still
    // veryStrong.
    model->setLevel(ProtectionLevel::balanced);
    model->setLevel(ProtectionLevel::veryStrong); // back to the applied level
    main.advance(500 * kMs);
    EXPECT_EQ(model->appliedLevel(), ProtectionLevel::veryStrong);
}

// Stored values the model can't use give the defaults: a balanced level, echo cancellation on and
// no named source.
TEST_F(WidgetModelTest, StoredSettingsOfTheWrongTypeFallBack) {
    settings.set("protectionStrength", 7);
    settings.set("source", 3);
    addDevices();
    make();
    EXPECT_EQ(model->level(), ProtectionLevel::balanced);
    EXPECT_TRUE(model->echoCancellation());
    EXPECT_FALSE(model->choice().name);
}

// Before setup the scan leaves the default input alone; once setup is done, a scan makes the
// virtual microphone the default and keeps the built-in one as the automatic input. Removing only
// the feed is enough for the default to go back.
TEST_F(WidgetModelTest, ScansHandTheDefaultInputOverOnlyWhenSetUp) {
    addDevices();
    make();
    model->start();
    settle();
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), builtIn) << "setup not done";
    settings.set("setupDone", true);
    model->refreshDevices();
    settle();
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), mic);
    EXPECT_EQ(model->automaticInput()->id, builtIn)
        << "the remembered microphone while ours is default";
    audio.removeDevice(feed);
    model->refreshDevices();
    settle();
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), builtIn) << "given back";
}

// A crash left ours as the default input, remembering the USB microphone.
TEST_F(WidgetModelTest, AStartAfterACrashGivesTheMicrophoneBackAndStillKnowsIt) {
    // State left by an earlier run: the virtual microphone is the default and the restore key
    // names the USB input.
    settings.set("setupDone", true);
    addDevices();
    audio.setDefault(platform::Direction::input, mic);
    settings.set(restoreDefaultInputKey, "alsa_input.usb");
    int defaultMoves = 0;
    // The listener runs on main, so it only sees moves that settle delivers; zero moves means the
    // model never switched away and back.
    const auto listener =
        audio.addListener(platform::AudioEvent::defaultInput, 0, main, [&] { ++defaultMoves; });
    make();
    platform::LogCapture log;
    model->start();
    settle();
    EXPECT_TRUE(log.contains(
        "Veilvox: the default input was left on Veilvox_Mic by a run that did not quit"));
    // Ours is the default again while running, without a flip to the USB microphone and back
    // that apps recording the default input would follow, and a quit gives back the same one.
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), mic);
    EXPECT_EQ(defaultMoves, 0);
    // shutdown restores the default input right away, without settle.
    model->shutdown();
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), usb);
    EXPECT_TRUE(log.contains("Veilvox: gave the default input back from Veilvox_Mic to USB Mic"));
    // Removed before defaultMoves, which the listener captures, goes out of scope.
    audio.removeListener(listener.token);
}

// Without setup done, start gives the input back at once and drops the restore key, so no later
// run restores it again.
TEST_F(WidgetModelTest, AStartAfterACrashBeforeSetupIsDoneGivesTheMicrophoneBackAtOnce) {
    addDevices();
    audio.setDefault(platform::Direction::input, mic);
    settings.set(restoreDefaultInputKey, "alsa_input.usb");
    make();
    platform::LogCapture log;
    model->start();
    settle();
    EXPECT_EQ(audio.defaultDevice(platform::Direction::input), usb);
    EXPECT_TRUE(log.contains(
        "Veilvox: the default input was left on Veilvox_Mic by a run that did not quit"));
    EXPECT_TRUE(log.contains("Veilvox: gave the default input back from Veilvox_Mic to USB Mic"));
    EXPECT_FALSE(settings.contains(restoreDefaultInputKey));
}

// While the chosen input is unplugged, the request stops protecting and the status names the
// missing microphone; once it is plugged back in, protection resumes and switchedTo stays empty.
TEST_F(WidgetModelTest, ANamedMicrophoneUnpluggedDuringProtectionIsWaitedFor) {
    ready();
    model->chooseSource({"USB Mic"});
    settle();
    model->setWantsProtection(true);
    settle();
    EXPECT_EQ(model->phase(), WidgetModel::Phase::protecting);
    audio.removeDevice(usb);
    model->refreshDevices();
    settle();
    EXPECT_FALSE(model->activeInput());
    EXPECT_FALSE(model->request().protect);
    EXPECT_EQ(model->statusTitle(),
              std::pair(std::string("\u201cUSB Mic\u201d isn\u2019t connected"), Tone::warning));
    // The simulated system gives the re-added device a new id, so usb is updated for any later
    // use.
    usb = audio.addDevice(
        vvx::testing::deviceInfo("alsa_input.usb", "USB Mic", 1, 0, Transport::usb));
    model->refreshDevices();
    settle();
    EXPECT_EQ(model->activeInput()->name, "USB Mic");
    EXPECT_TRUE(model->request().protect);
    EXPECT_FALSE(model->switchedTo()) << "its return is no move";
}

// Router states are fed in directly: starting, then protecting, which locks, then passthrough,
// which unlocks. That makes two lock changes and one recorded session.
TEST_F(WidgetModelTest, RouterStatesSetPhaseLockAndSessions) {
    ready();
    int lockCalls = 0;
    model->onLockChange = [&](bool) { ++lockCalls; };
    model->routerStateChanged(Router::State::starting);
    EXPECT_EQ(model->phase(), WidgetModel::Phase::starting);
    model->routerStateChanged(Router::State::protecting);
    EXPECT_TRUE(model->locked());
    model->routerStateChanged(Router::State::passthrough);
    EXPECT_EQ(model->phase(), WidgetModel::Phase::off);
    EXPECT_TRUE(model->passingThrough());
    EXPECT_FALSE(model->locked());
    EXPECT_EQ(lockCalls, 2);
    EXPECT_EQ(stats, std::vector<std::string>{"session"});
}

// Each row stores a round time and builds a new model. The rows show the hop rising in steps: 36
// ms keeps 50, 38 gives 100, and 80 and 120 both give 150.
TEST_F(WidgetModelTest, BlockLengthFromRoundTimesOverloadsAndPower) {
    ready();
    struct Case {
        double roundMs;
        std::int64_t floor, hop;
    } cases[] = {{36, 50, 50}, {38, 50, 100}, {80, 50, 150}, {120, 50, 150}, {10, 100, 100}};
    for (const auto& c : cases) {
        settings.set("roundMs", c.roundMs);
        make();
        // floor is only a flag here: the 100 row reports an overload first, and with it even a 10
        // ms round time gives a hop of 100.
        if (c.floor == 100) model->overloaded(50);
        EXPECT_EQ(model->hop(), c.hop) << c.roundMs;
    }
    settings.remove("roundMs");
    make();
    // Measurements are in seconds; 30 ms then 40 ms give a round time of 33 ms, not their plain
    // mean of 35.
    model->measured(0.030);
    model->measured(0.040);
    EXPECT_NEAR(*model->roundMs(), 33, 1e-9);
    // Low power mode reads its own stored round time, and the power change resets the floor to 50.
    power.lowPowerMode = true;
    settings.set("roundMs.lowPower", 12.0);
    model->powerChanged();
    EXPECT_EQ(model->hopFloor(), 50) << "a new power mode resets the floor";
    EXPECT_EQ(model->roundMs(), 12.0);
    stats.clear();
    // After a power change, this overload leaves the floor at 50 and only records a slowdown.
    model->overloaded(150);
    EXPECT_EQ(model->hopFloor(), 50);
    EXPECT_EQ(stats, std::vector<std::string>{"slowdown"});
}

// Show, hide, show queues two tap starts. The taps, main, taps order lets each start report to
// main and any stop go back to the tap queue; the older start finishes after the newer restart, so
// its meter is stopped and never installed.
TEST_F(WidgetModelTest, AStaleLevelTapIsStoppedAndNeverInstalled) {
    ready();
    model->setPanelVisible(true);
    settle();
    model->setPanelVisible(false);
    model->setPanelVisible(true);
    settle();
    taps.runPending();
    main.runPending();
    taps.runPending();
    ASSERT_GE(meters.size(), 2u);
    EXPECT_TRUE(meters.front()->stopped) << "the first start finished after a newer restart";
    EXPECT_FALSE(meters.back()->stopped);
    EXPECT_TRUE(model->levelMeterInstalled());
    EXPECT_EQ(model->wave().level().value_or(0), 0.1f);
}

// The tap start queued before shutdown still runs, but its meter is stopped and not installed, and
// showing the panel again opens no other.
TEST_F(WidgetModelTest, NoLevelTapAfterShutdown) {
    ready();
    model->setPanelVisible(true); // a start is queued on the tap queue
    settle();
    model->shutdown();
    taps.runPending();
    main.runPending();
    taps.runPending();
    EXPECT_FALSE(model->levelMeterInstalled());
    for (const auto& meter : meters)
        EXPECT_TRUE(meter->stopped);
    model->setPanelVisible(false);
    model->setPanelVisible(true);
    settle();
    taps.runPending();
    EXPECT_EQ(meters.size(), 1u) << "nothing opens the microphone again";
}

// While shut down, a wish sends no request; the wish is cleared before resume, so the single
// session counted afterwards comes from the toggle.
TEST_F(WidgetModelTest, ResumeAfterShutdownProtectsAgain) {
    ready();
    model->shutdown();
    model->setWantsProtection(true);
    settle();
    EXPECT_EQ(engine.sessions, 0) << "a shut-down model sends no request";
    model->setWantsProtection(false);
    model->resume();
    settle();
    EXPECT_FALSE(model->isShutDown());
    EXPECT_TRUE(model->virtualMic().has_value()) << "the devices were scanned again";
    model->toggleLock();
    settle();
    EXPECT_EQ(engine.sessions, 1);
}

// Walks the status through its stages in order: no access, missing virtual microphone, idle,
// starting, a start error, protecting, an update waiting on a call, and an update that needs
// installing.
TEST_F(WidgetModelTest, StatusTitlesAndDetails) {
    addDevices(false);
    access = MicAccess::unknown;
    make();
    model->start();
    settle();
    EXPECT_EQ(model->statusTitle().first, "Finish setup to start");
    access = MicAccess::granted;
    model->refreshMicAccess();
    settle();
    EXPECT_EQ(model->statusTitle().first, "The \u201cVeilvox\u201d microphone is missing");
    EXPECT_EQ(model->statusDetail(),
              "Apps hear your protected voice through the \u201cVeilvox\u201d microphone, and "
              "your sound server doesn\u2019t have it now. Click the lock to add it again.");
    feed = audio.addDevice(
        vvx::testing::deviceInfo("Veilvox_Feed", "Veilvox_Feed", 0, 2, Transport::virtualDevice));
    mic = audio.addDevice(
        vvx::testing::deviceInfo("Veilvox_Mic", "Veilvox_Mic", 2, 0, Transport::virtualDevice));
    model->refreshDevices();
    settle();
    EXPECT_EQ(model->statusTitle(),
              std::pair(std::string("Click the lock to go veilvox"), Tone::idle));
    model->setWantsProtection(true);
    EXPECT_EQ(model->statusTitle(),
              std::pair(std::string("Starting protection\u2026"), Tone::pending));
    // The engine's error text is kept word for word at the front of the detail.
    model->engineErrorReported("start output failed: Access denied (-1).");
    EXPECT_EQ(model->statusTitle().first, "Protection couldn\u2019t start");
    EXPECT_EQ(*model->statusDetail(),
              "start output failed: Access denied (-1). The \u201cVeilvox\u201d "
              "microphone stays silent until protection starts or you turn "
              "the lock off.");
    model->routerStateChanged(Router::State::protecting);
    EXPECT_EQ(model->statusTitle(),
              std::pair(std::string("Processing on this device"), Tone::active));
    // While an app records, the required update leaves the wish on; it drops as soon as no app is
    // recording.
    model->micInUseChanged(true); // a call runs: a required update waits for it
    model->setRequiredUpdate("2.0");
    EXPECT_TRUE(model->wantsProtection());
    EXPECT_EQ(*model->statusDetail(),
              "Veilvox 2.0 is a required update. Protection stops once no app "
              "is using the microphone; install the update to keep using "
              "Veilvox.");
    model->micInUseChanged(false);
    EXPECT_FALSE(model->wantsProtection()) << "stops as soon as no app records";
    EXPECT_EQ(model->statusTitle().first, "Update to keep using Veilvox");
}

// A wish made before the first scan is kept even though protection can't start yet, and it starts
// one session once the devices are known.
TEST_F(WidgetModelTest, AWishSetBeforeTheFirstScanProtectsOnceTheDevicesAreKnown) {
    settings.set("setupDone", true);
    addDevices();
    make();
    model->start();
    model->setWantsProtection(true); // "--protect", before any device is known
    EXPECT_FALSE(model->canProtect());
    settle();
    EXPECT_TRUE(model->wantsProtection());
    EXPECT_EQ(engine.sessions, 1);
}

// Losing the server keeps the wish and reports the server as down; when it comes back, a second
// session starts without any new call.
TEST_F(WidgetModelTest, ASoundServerThatIsDownIsSaidAsSuchAndProtectionResumes) {
    settings.set("termsAcceptedVersion", 1);
    ready();
    ASSERT_FALSE(model->needsSetup());
    model->setWantsProtection(true);
    settle();
    ASSERT_EQ(engine.sessions, 1);
    audio.loseServer();
    settle();
    EXPECT_FALSE(model->soundServerReachable());
    EXPECT_EQ(model->statusTitle(),
              std::pair(std::string("The sound server isn\u2019t running"), Tone::warning));
    EXPECT_NE(model->statusDetail().value_or("").find("down or restarting"), std::string::npos);
    EXPECT_FALSE(model->needsSetup()) << "a click opens the popover, not set-up";
    EXPECT_TRUE(model->wantsProtection());

    audio.restoreServer();
    settle();
    EXPECT_TRUE(model->soundServerReachable());
    EXPECT_TRUE(model->canProtect());
    EXPECT_EQ(engine.sessions, 2) << "protection starts again by itself";
    EXPECT_FALSE(model->needsSetup());
}

} // namespace
} // namespace vvx::control
