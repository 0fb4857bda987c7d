/*
 * Tests the installer that sets up the virtual microphone through pactl and a sound-server
 * configuration fragment, driven by a fake pactl wired to a simulated audio system, two manual
 * executors and a virtual clock. FakePactl records every command and answers from canned replies
 * or from a module list whose loads add devices to the SimulatedAudioSystem and whose unloads
 * remove them. VirtualTime moves only when the installer sleeps, and its onSleep hook lets a case
 * change the server at a chosen elapsed time. finish runs the worker's queue and then the main
 * executor's, so each test also checks that the completion arrives only through main. The tests
 * cover version comparison, status, fragment and default.pa handling, failure sentences, what
 * removal and update unload, and the user's lock.
 */
#include "app/setup/DriverInstaller.h"

#include "engine/io/AudioDevice.h"
#include "platform/ManualExecutor.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace vvx::setup {
namespace {

using platform::ProcessResult;
using State = DriverInstaller::State;
using Failure = DriverInstaller::Failure;

// pactl as the installer sees it: canned replies, and a module list whose loads and unloads act
// on the simulated server's devices.
class FakePactl final : public platform::CommandRunner {
  public:
    // The server's own sink takes index 2 and makes no device, so in a fresh fixture addDevices
    // gives the feed index 3 and the microphone index 4.
    explicit FakePactl(platform::SimulatedAudioSystem& audio) : audio_(audio) {
        load("module-null-sink", "sink_name=Speakers", false);
    }

    // A matching reply returns at once and skips the module bookkeeping below, so a canned
    // "unload-module" leaves both modules and devices in place.
    std::map<std::string, ProcessResult> replies; // by first argument after "pactl"
    // When false, load-module still records the module, but no device appears on the simulated
    // server.
    bool loadsCreateDevices = true;
    std::vector<std::vector<std::string>> calls;
    std::string serverName = "pulseaudio";
    // The name is the text between the first '=' and the first space of the module's arguments.
    std::vector<std::string> unloadedDevices; // by the name their module gave them

    // The timeout is ignored; argv[0] is "pactl" and argv[1] the subcommand.
    ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        calls.push_back(argv);
        if (auto reply = replies.find(argv.at(1)); reply != replies.end()) return reply->second;
        ProcessResult ok{true, 0, "", ""};
        // The installer tells the server apart by this line; the tests set serverName to a
        // PipeWire string or "pulseaudio".
        if (argv[1] == "info") ok.output = "Server String: x\nServer Name: " + serverName + "\n";
        if (argv[1] == "load-module") {
            std::string args;
            // Arguments from argv[3] on are joined with spaces, so
            // {"pactl","load-module","module-null-sink","sink_name=Veilvox_Feed","rate=48000"}
            // stores "sink_name=Veilvox_Feed rate=48000".
            for (std::size_t i = 3; i < argv.size(); ++i)
                args += (i > 3 ? " " : "") + argv[i];
            load(argv[2], args, loadsCreateDevices);
        }
        // One "index<TAB>name<TAB>args" line per module, in index order because modules_ is a
        // std::map.
        if (argv[1] == "list")
            for (const auto& [index, module] : modules_)
                ok.output += std::to_string(index) + "\t" + module.name + "\t" + module.args + "\n";
        // An index that no module has is ignored by unload.
        if (argv[1] == "unload-module") unload(std::stoi(argv[2]));
        return ok;
    }

    // Loads a module as the server would, making its device unless told not to; its index.
    int load(const std::string& name, const std::string& args, bool makesDevice = true) {
        // device stays empty when no device is made, so a later unload removes nothing from the
        // simulated server.
        Module module{name, args, std::nullopt};
        if (makesDevice) module.device = add(args);
        modules_[next_] = module;
        // Returns the index just used, then moves on; indexes are never reused, even after
        // unloads.
        return next_++;
    }
    void addDevices() {
        load(std::string(kFeedModule), std::string(kFeedModuleArgs));
        load(std::string(kMicModule), std::string(kMicModuleArgs));
    }
    // Unloads from the highest index down and keeps only the lowest, the server's own sink. These
    // unloads bypass run, so they are not in calls, but they do append to unloadedDevices; tests
    // clear it afterwards.
    void removeDevices() {
        while (modules_.size() > 1)
            unload(modules_.rbegin()->first);
    }
    // The module indexes given to unload-module, as strings and in call order.
    std::vector<std::string> unloaded() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call[1] == "unload-module") out.push_back(call[2]);
        return out;
    }
    // The module names given to load-module, in call order.
    std::vector<std::string> loaded() const {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call[1] == "load-module") out.push_back(call[2]);
        return out;
    }

  private:
    struct Module {
        std::string name, args;
        std::optional<std::uint32_t> device;
    };
    // The device a module line makes: its name, listed under its description.
    std::uint32_t add(const std::string& args) {
        // value(key) is the text after key up to the next space or the end; for
        // "source_name=Veilvox_Mic master=Veilvox_Feed.monitor", value("source_name=") is
        // "Veilvox_Mic".
        const auto value = [&](const std::string& key) {
            const auto at = args.find(key);
            return at == std::string::npos
                       ? std::string()
                       : args.substr(at + key.size(), args.find(' ', at) - at - key.size());
        };
        // Any line without sink_name= is taken as a source.
        const bool sink = args.find("sink_name=") != std::string::npos;
        platform::AudioDeviceInfo info;
        info.uid = value(sink ? "sink_name=" : "source_name=");
        const std::string description = value("device.description=");
        // Without a description the server makes one up.
        info.name = description.empty() ? "Remapped " + info.uid : description;
        (sink ? info.outputChannels : info.inputChannels) = 2;
        info.sampleRate = 48000;
        // The returned id is kept in the module so unloading can remove exactly this device.
        return audio_.addDevice(info);
    }
    void unload(int index) {
        const auto module = modules_.find(index);
        if (module == modules_.end()) return;
        const auto& args = module->second.args;
        unloadedDevices.push_back(
            args.substr(args.find('=') + 1, args.find(' ') - args.find('=') - 1));
        // Only a module that made a device takes one away.
        if (module->second.device) audio_.removeDevice(*module->second.device);
        modules_.erase(module);
    }

    platform::SimulatedAudioSystem& audio_;
    std::map<int, Module> modules_;
    // Starting at 2 puts the constructor's sink at index 2 and Veilvox's modules at 3 and 4.
    int next_ = 2;
};

// The clock starts at 1 s and moves only in sleep; onSleep gets the time elapsed since the fixture
// was built, not since the current operation.
struct VirtualTime final : platform::Clock {
    std::int64_t now = 1'000'000'000;
    std::function<void(std::int64_t)> onSleep;
    std::int64_t nowNanos() const noexcept override { return now; }
    // The installer's sleep function below calls this, so a wait costs no real time and the tests
    // can check exactly how long was waited.
    void sleep(std::int64_t nanos) {
        now += nanos;
        if (onSleep) onSleep(now - 1'000'000'000);
    }
};

// Members are built in declaration order: audio before the pactl that refers to it, and the
// installer last, taking references to all the others.
class DriverInstallerTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    platform::SimulatedAudioSystem audio;
    platform::ManualExecutor main, worker;
    FakePactl pactl{audio};
    VirtualTime time;
    ConfigFolders folders{dir / "home-config/pulse", dir / "xdg/pipewire"};
    // In a folder not made yet, as on a first run.
    const std::filesystem::path lockFile = dir / "config/veilvox/virtual-mic.lock";
    // Waits go through time.sleep, so they advance the virtual clock and fire onSleep.
    DriverInstaller installer{{audio, main, worker, pactl, time,
                               [this](std::int64_t n) { time.sleep(n); }, folders, lockFile}};

    // Runs an operation to its end; returns what the completion received.
    std::optional<Failure> finish(bool removing) {
        // The outer optional is empty until the completion runs; an inner nullopt is a success.
        std::optional<std::optional<Failure>> got;
        const auto done = [&](std::optional<Failure> f) { got = std::move(f); };
        removing ? installer.remove(done) : installer.install(done);
        // A completion called directly from the worker would set got here and fail the next check.
        worker.runPending();
        EXPECT_FALSE(got) << "the completion runs on the main executor only";
        main.runPending();
        EXPECT_TRUE(got);
        // If no completion came, the result is a failure, so the caller's comparison fails as
        // well.
        return got.value_or(Failure::failed("no completion"));
    }
    void writeFile(const std::filesystem::path& path, const std::string& text) {
        // Parent folders are made first, so a test can write where the installer has not been yet.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::string readFile(const std::filesystem::path& path) {
        // A missing file reads as an empty string.
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// Runs of digits compare by value ("1.10" is after "1.9", "1.02" equals "1.2"), a version with an
// extra part or trailing letter is later, and the result is -1, 0 or 1.
TEST(DriverInstallerVersions, DigitsCompareByValue) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {{"1.10", "1.9", 1}, {"2", "10", -1},      {"1.2.3", "1.2.3", 0},
                 {"1.02", "1.2", 0}, {"1.2", "1.2.1", -1}, {"0.1.0", "0.1.0b", -1},
                 {"", "", 0},        {"a10", "a9", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " " << c.b;
}

// Every state survives the round trip; matching is exact, so "Installed" and "" give nothing.
TEST(DriverInstallerStates, RawValuesRoundTripAndNothingElseParses) {
    for (const auto s : {State::missing, State::installing, State::installed, State::update,
                         State::failed, State::cancelled})
        EXPECT_EQ(DriverInstaller::stateFromRaw(DriverInstaller::rawValue(s)), s);
    EXPECT_EQ(DriverInstaller::stateFromRaw("Installed"), std::nullopt);
    EXPECT_EQ(DriverInstaller::stateFromRaw(""), std::nullopt);
}

TEST_F(DriverInstallerTest, StatusChecksDevicesThenFragmentThenVersion) {
    // Devices come first: without them the state is missing, whatever fragment exists.
    EXPECT_EQ(installer.status(), State::missing) << "no devices";
    pactl.addDevices();
    EXPECT_EQ(installer.status(), State::missing) << "devices made by someone else, no fragment";
    const auto fragment = fragmentPath(SoundServer::pipeWire, folders);
    struct Case {
        std::string text;
        State expected;
    } cases[] = {
        // Written by an older application, which recorded its own version.
        {fragmentText(SoundServer::pipeWire, "0.1.0"), State::update},
        {fragmentText(SoundServer::pipeWire, "1"), State::update},
        {fragmentText(SoundServer::pipeWire, kConfigVersion), State::installed},
        {fragmentText(SoundServer::pipeWire, "10"), State::installed},
        {"pulse.cmd = []\n", State::installed}, // no version recorded
    };
    // Older recorded versions give update; the current version, a newer one or none at all give
    // installed.
    for (const auto& c : cases) {
        writeFile(fragment, c.text);
        EXPECT_EQ(installer.status(), c.expected) << c.text;
    }
}

TEST_F(DriverInstallerTest, InstallWritesTheRunningServersFragmentAndLoadsWithArgumentLists) {
    // The name from "pactl info" chooses the fragment: the PipeWire string writes the PipeWire
    // fragment, "pulseaudio" the PulseAudio one.
    for (const auto& [name, server] :
         {std::pair{"PulseAudio (on PipeWire 0.3.65)", SoundServer::pipeWire},
          std::pair{"pulseaudio", SoundServer::pulseAudio}}) {
        SCOPED_TRACE(name);
        pactl.serverName = name;
        // The PipeWire pass loads both modules (4 calls, the loads at 2 and 3); the PulseAudio
        // pass finds them already there and makes 2 calls.
        pactl.calls.clear();
        EXPECT_EQ(finish(false), std::nullopt);
        EXPECT_EQ(fragmentVersion(fragmentPath(server, folders)), kConfigVersion);
        EXPECT_EQ(installer.status(), State::installed);
        // The second time the devices are there: nothing is loaded twice.
        ASSERT_EQ(pactl.calls.size(), server == SoundServer::pipeWire ? 4u : 2u);
        if (server == SoundServer::pipeWire) {
            // Each option is its own argument, not one shell string.
            const std::vector<std::string> feed{"pactl",
                                                "load-module",
                                                "module-null-sink",
                                                "sink_name=Veilvox_Feed",
                                                "rate=48000",
                                                "channels=2",
                                                "sink_properties=device.description=Veilvox_Feed"};
            EXPECT_EQ(pactl.calls[2], feed);
            EXPECT_EQ(pactl.calls[3].at(2), "module-remap-source");
        }
    }
}

// Without a default.pa the installer writes one that includes the system's file before veilvox.pa,
// and removal deletes it. With the user's own file, the include is added once even after two
// installs, and removal restores the user's text exactly.
TEST_F(DriverInstallerTest, PulseAudioDefaultPaIncludesTheSystemsAndKeepsTheUsersOwn) {
    pactl.addDevices();
    const auto defaultPa = folders.pulse / "default.pa";
    EXPECT_EQ(finish(false), std::nullopt);
    const std::string ours = readFile(defaultPa);
    EXPECT_NE(ours.find(".include /etc/pulse/default.pa\n"), std::string::npos);
    EXPECT_LT(ours.find("/etc/pulse/default.pa"), ours.find("veilvox.pa"));
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(defaultPa)) << "a default.pa we wrote goes whole";

    pactl.addDevices();
    const std::string users = ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n";
    writeFile(defaultPa, users);
    EXPECT_EQ(finish(false), std::nullopt);
    EXPECT_EQ(finish(false), std::nullopt);
    const std::string extended = readFile(defaultPa);
    // rfind(users, 0) == 0: the user's text is still the file's unchanged start.
    EXPECT_EQ(extended.rfind(users, 0), 0u);
    // Equal first and last positions: exactly one include.
    EXPECT_EQ(extended.find("veilvox.pa"), extended.rfind("veilvox.pa")) << "included once";
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_EQ(readFile(defaultPa), users);
    EXPECT_FALSE(std::filesystem::exists(fragmentPath(SoundServer::pulseAudio, folders)));
}

TEST_F(DriverInstallerTest, OutcomesAndTheirSentences) {
    struct Case {
        const char* name;
        bool removing;
        std::function<void()> arrange;
        std::optional<Failure> expected;
        std::int64_t waitedNanos;
    };
    // Loads succeed without devices, and the first sleep ending at or after 3 s of elapsed time
    // adds them; done stops later sleeps from adding them again.
    const auto appearAt3s = [this] {
        pactl.loadsCreateDevices = false;
        time.onSleep = [this, done = false](std::int64_t t) mutable {
            if (!done && t >= 3'000'000'000) pactl.addDevices(), done = true;
        };
    };
    const Case cases[] = {
        {"devices appear after 3 s: done after about 3 s", false, appearAt3s, std::nullopt,
         3'000'000'000},
        {"devices never appear", false, [this] { pactl.loadsCreateDevices = false; },
         Failure::failed("Installed, but the microphone didn't appear. Log out and back in, then "
                         "open Veilvox again."),
         DriverInstaller::kWaitNanos},
        {"server unreachable", false,
         [this] {
             // The command ran but exited with 1 and a connection failure; that gives
             // serverUnreachable without waiting.
             pactl.replies["info"] = {true, 1, "", "Connection failure: Connection refused\n"};
         },
         Failure::serverUnreachable(), 0},
        {"pactl missing", false,
         [this] {
             // The command could not be started; its text becomes the failure message.
             pactl.replies["info"] = {false, -1, "", "pactl: No such file or directory"};
         },
         Failure::failed("pactl: No such file or directory"), 0},
        {"load fails silently", false,
         [this] {
             // load-module exits with 1 and says nothing, so the message falls back to "Unknown
             // error".
             pactl.replies["load-module"] = {true, 1, "", ""};
         },
         Failure::failed("Unknown error"), 0},
        {"devices persist after removal", true,
         [this] {
             pactl.addDevices();
             // The canned unload reply leaves the modules and devices in place, so removal waits
             // the full kWaitNanos.
             pactl.replies["unload-module"] = {true, 0, "", ""};
         },
         Failure::failed(
             "The microphone is still there. Log out and back in to finish removing it."),
         DriverInstaller::kWaitNanos},
        {"removal ends as soon as the devices go", true, [this] { pactl.addDevices(); },
         std::nullopt, 0},
        {"server unreachable on removal", true,
         [this] {
             pactl.addDevices();
             pactl.replies["info"] = {true, 1, "", "Connection failure: Connection refused\n"};
         },
         Failure::serverUnreachable(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the server's own sink alone, with no replies and no sleep hook.
        // The clock is not reset, so the wait is measured from start.
        pactl.removeDevices();
        pactl.replies.clear();
        pactl.loadsCreateDevices = true;
        time.onSleep = nullptr;
        c.arrange();
        const auto start = time.now;
        // finish(c.removing) picks remove or install for this case.
        EXPECT_EQ(finish(c.removing), c.expected);
        EXPECT_EQ(time.now - start, c.waitedNanos);
    }
}

TEST_F(DriverInstallerTest, AStepThatCannotRunFailsEvenWhenTheDevicesExist) {
    pactl.addDevices();
    // A file where the configuration folder should be: the fragment can't be written.
    writeFile(dir / "home-config", "not a folder");
    const auto failure = finish(false);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->cancelled);
    // The message begins with this prefix and goes on with the cause.
    EXPECT_EQ(failure->message.rfind("Couldn't save the sound server's settings: ", 0), 0u)
        << failure->message;
}

// Removal unloads only what Veilvox loaded, with its own arguments; devices of the same name
// that the server's own configuration (or the user, by hand) makes stay, and the user is told.
TEST_F(DriverInstallerTest, RemovalLeavesModulesSomethingElseLoaded) {
    pactl.addDevices();
    // A deviceless module at index 5 with Veilvox_Feed's sink name, loaded by a line other than
    // Veilvox's; removal leaves it loaded.
    pactl.load("module-null-sink", "sink_name=Veilvox_Feed", false);
    const auto failure = finish(true);
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        failure->message,
        "Removed Veilvox's part. \"Veilvox_Mic\" stays: something other than Veilvox made it.");
    // Only the microphone's module 4 and the feed's module 3 are unloaded, in that order.
    EXPECT_EQ(pactl.unloaded(), (std::vector<std::string>{"4", "3"}));
}

// A default.pa kept elsewhere and linked in stays linked; its file gains and loses the include.
TEST_F(DriverInstallerTest, ALinkedDefaultPaIsWrittenThrough) {
    pactl.addDevices();
    const auto kept = dir / "dotfiles/default.pa";
    const std::string users = ".include /etc/pulse/default.pa\n";
    writeFile(kept, users);
    std::filesystem::create_directories(folders.pulse);
    // The user's default.pa is a link to the file in dotfiles.
    std::filesystem::create_symlink(kept, folders.pulse / "default.pa");
    EXPECT_EQ(finish(false), std::nullopt);
    // The link is kept; the text is written into the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(folders.pulse / "default.pa"));
    EXPECT_NE(readFile(kept).find("veilvox.pa"), std::string::npos);
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(folders.pulse / "default.pa"));
    EXPECT_EQ(readFile(kept), users);
}

TEST_F(DriverInstallerTest, RemovalUnloadsTheSourceBeforeTheSinkAndNothingElse) {
    pactl.addDevices();
    EXPECT_EQ(finish(true), std::nullopt);
    // The microphone's module 4 goes before the feed's module 3; the server's own module 2 is
    // never touched.
    EXPECT_EQ(pactl.unloaded(), (std::vector<std::string>{"4", "3"}));
}

// What removal and the configuration update make of the microphone's module, whichever line
// loaded it: today's, an earlier release's (listed as "Veilvox_Mic"), or a line of someone else.
TEST_F(DriverInstallerTest, RemovalAndUpdateByTheLineThatLoadedTheMicrophone) {
    const std::string earlier(kEarlierMicModuleArgs[0]);
    // No device.description here, so its device is listed as "Remapped Veilvox_Mic".
    const std::string foreign = "source_name=Veilvox_Mic master=Veilvox_Feed.monitor";
    const std::string kStays =
        "Removed Veilvox's part. \"Veilvox_Mic\" stays: something other than Veilvox made it.";
    struct Case {
        const char* name;
        std::string micLine;
        bool removing;
        bool recorded; // an app records from the microphone
        std::optional<Failure> outcome;
        std::vector<std::string> unloaded, loaded; // devices, modules
        std::string listedAs;                      // the microphone's name afterwards; empty: gone
        bool renameNoted;
    };
    // today and remap are the current microphone line and its module name; loaded lists module
    // names, unloaded device names.
    const std::string today(kMicModuleArgs), remap(kMicModule);
    using Names = std::vector<std::string>;
    const Names both{"Veilvox_Mic", "Veilvox_Feed"}, none;
    // clang-format off
    const Case cases[] = {
        {"remove today's", today, true, false, std::nullopt, both, none, "", false},
        {"remove an earlier release's", earlier, true, false, std::nullopt, both, none, "", false},
        {"remove beside a foreign line", foreign, true, false, Failure::failed(kStays),
         {"Veilvox_Feed"}, none, "Remapped Veilvox_Mic", false},
        {"update today's", today, false, false, std::nullopt, none, none, "Veilvox", false},
        {"update an earlier release's", earlier, false, false, std::nullopt, {"Veilvox_Mic"},
         {remap}, "Veilvox", false},
        {"update an earlier release's while recorded", earlier, false, true, std::nullopt, none,
         none, "Veilvox_Mic", true},
        {"update beside a foreign line", foreign, false, false, std::nullopt, none, none,
         "Remapped Veilvox_Mic", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the feed and a microphone from the case's line, with fresh module
        // indexes.
        pactl.removeDevices();
        pactl.load(std::string(kFeedModule), std::string(kFeedModuleArgs));
        pactl.load(remap, c.micLine);
        // pactl.load makes a device whatever loadsCreateDevices says, so the microphone exists to
        // be marked.
        audio.setRecordedByAnotherClient(*audio.deviceIdForUID("Veilvox_Mic"), c.recorded);
        // Installed by the earlier release, whose fragment recorded its own version.
        writeFile(fragmentPath(SoundServer::pulseAudio, folders),
                  fragmentText(SoundServer::pulseAudio, "1"));
        // The setup above made calls and unloads of its own; only this operation's count.
        pactl.calls.clear();
        pactl.unloadedDevices.clear();
        EXPECT_EQ(finish(c.removing), c.outcome);
        EXPECT_EQ(pactl.unloadedDevices, c.unloaded);
        EXPECT_EQ(pactl.loaded(), c.loaded);
        // The microphone is found by its uid; its listed name comes from the line that loaded it,
        // and is empty once it is gone.
        const auto mic = engine::AudioDevice::fromUID(audio, "Veilvox_Mic");
        EXPECT_EQ(mic ? mic->name : "", c.listedAs);
        // Status and the pending rename are checked only after an update.
        if (c.removing) continue;
        // Even when the recorded microphone was left alone, the fragment now carries the current
        // version.
        EXPECT_EQ(installer.status(), State::installed) << "the configuration is today's";
        const auto rename = installer.pendingRename();
        EXPECT_EQ(rename.has_value(), c.renameNoted);
        if (rename) {
            EXPECT_EQ(*rename, "The microphone is updated. An app was recording from it, so apps "
                               "list it as \u201cVeilvox_Mic\u201d until you log out and back in; "
                               "from then on they list it as \u201cVeilvox\u201d.");
        }
    }
}

// Installs and removals of other processes hold the user's lock: this one waits for it, and
// gives up with a sentence, having changed nothing, when it never comes free.
TEST_F(DriverInstallerTest, OperationsWaitForTheUsersLock) {
    // This lock stands for another process holding the user's lock.
    platform::FileLock other;
    // The lock's folder is made here because the installer starts without it.
    std::filesystem::create_directories(lockFile.parent_path());
    ASSERT_EQ(other.tryTake(lockFile), platform::FileLock::Attempt::taken);
    time.onSleep = [&](std::int64_t t) {
        // Assigning a fresh FileLock lets go of the held lock once 2 s have elapsed.
        if (t >= 2'000'000'000) other = platform::FileLock();
    };
    auto start = time.now;
    EXPECT_EQ(finish(false), std::nullopt);
    EXPECT_GE(time.now - start, 2'000'000'000) << "began only once the other let go";
    EXPECT_EQ(installer.status(), State::installed);

    // Taken again and never let go: removal gives up after exactly kLockWaitNanos, with no pactl
    // command run.
    ASSERT_EQ(other.tryTake(lockFile), platform::FileLock::Attempt::taken);
    time.onSleep = nullptr;
    pactl.calls.clear();
    start = time.now;
    EXPECT_EQ(finish(true), Failure::failed(std::string(DriverInstaller::kBusy)));
    EXPECT_EQ(time.now - start, DriverInstaller::kLockWaitNanos);
    EXPECT_TRUE(pactl.calls.empty());
    EXPECT_EQ(installer.status(), State::installed) << "nothing removed";
}

} // namespace
} // namespace vvx::setup
