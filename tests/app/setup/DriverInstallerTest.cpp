#include "app/setup/DriverInstaller.h"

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

// pactl as the installer sees it: canned replies, and load/unload acting on the simulated server.
class FakePactl final : public platform::CommandRunner {
  public:
    explicit FakePactl(platform::SimulatedAudioSystem& audio) : audio_(audio) {}

    std::map<std::string, ProcessResult> replies; // by first argument after "pactl"
    bool loadsCreateDevices = true;
    std::vector<std::vector<std::string>> calls;
    std::string serverName = "pulseaudio";
    std::string otherModules; // listed after Veilvox's own

    ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        calls.push_back(argv);
        if (auto reply = replies.find(argv.at(1)); reply != replies.end()) return reply->second;
        ProcessResult ok{true, 0, "", ""};
        if (argv[1] == "info") ok.output = "Server String: x\nServer Name: " + serverName + "\n";
        if (argv[1] == "load-module" && loadsCreateDevices) {
            add(argv[2] == "module-null-sink" ? "Veilvox_Feed" : "Veilvox_Mic");
        }
        if (argv[1] == "list")
            ok.output = "3\tmodule-null-sink\t" + std::string(kFeedModuleArgs) + "\n" +
                        "4\tmodule-remap-source\t" + std::string(kMicModuleArgs) + "\n" +
                        "5\tmodule-null-sink\tsink_name=Speakers\n" + otherModules;
        if (argv[1] == "unload-module") {
            const std::string uid = argv[2] == "3" ? "Veilvox_Feed" : "Veilvox_Mic";
            if (ids_.count(uid)) audio_.removeDevice(ids_[uid]), ids_.erase(uid);
        }
        return ok;
    }

    void addDevices() {
        for (const char* uid : {"Veilvox_Feed", "Veilvox_Mic"})
            add(uid);
    }
    void removeDevices() {
        for (const auto& [uid, id] : ids_)
            audio_.removeDevice(id);
        ids_.clear();
    }

  private:
    void add(const std::string& uid) {
        platform::AudioDeviceInfo info;
        info.uid = info.name = uid;
        (uid == "Veilvox_Feed" ? info.outputChannels : info.inputChannels) = 2;
        info.sampleRate = 48000;
        ids_[uid] = audio_.addDevice(info);
    }

    platform::SimulatedAudioSystem& audio_;
    std::map<std::string, std::uint32_t> ids_;
};

struct VirtualTime final : platform::Clock {
    std::int64_t now = 1'000'000'000;
    std::function<void(std::int64_t)> onSleep;
    std::int64_t nowNanos() const noexcept override { return now; }
    void sleep(std::int64_t nanos) {
        now += nanos;
        if (onSleep) onSleep(now - 1'000'000'000);
    }
};

class DriverInstallerTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    platform::SimulatedAudioSystem audio;
    platform::ManualExecutor main, worker;
    FakePactl pactl{audio};
    VirtualTime time;
    ConfigFolders folders{dir / "home-config/pulse", dir / "xdg/pipewire"};
    DriverInstaller installer{
        {audio, main, worker, pactl, time, [this](std::int64_t n) { time.sleep(n); }, folders}};

    // Runs an operation to its end; returns what the completion received.
    std::optional<Failure> finish(bool removing) {
        std::optional<std::optional<Failure>> got;
        const auto done = [&](std::optional<Failure> f) { got = std::move(f); };
        removing ? installer.remove(done) : installer.install(done);
        worker.runPending();
        EXPECT_FALSE(got) << "the completion runs on the main executor only";
        main.runPending();
        EXPECT_TRUE(got);
        return got.value_or(Failure::failed("no completion"));
    }
    void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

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

TEST(DriverInstallerStates, RawValuesRoundTripAndNothingElseParses) {
    for (const auto s : {State::missing, State::installing, State::installed, State::update,
                         State::failed, State::cancelled})
        EXPECT_EQ(DriverInstaller::stateFromRaw(DriverInstaller::rawValue(s)), s);
    EXPECT_EQ(DriverInstaller::stateFromRaw("Installed"), std::nullopt);
    EXPECT_EQ(DriverInstaller::stateFromRaw(""), std::nullopt);
}

TEST_F(DriverInstallerTest, StatusChecksDevicesThenFragmentThenVersion) {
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
    for (const auto& c : cases) {
        writeFile(fragment, c.text);
        EXPECT_EQ(installer.status(), c.expected) << c.text;
    }
}

TEST_F(DriverInstallerTest, InstallWritesTheRunningServersFragmentAndLoadsWithArgumentLists) {
    for (const auto& [name, server] :
         {std::pair{"PulseAudio (on PipeWire 0.3.65)", SoundServer::pipeWire},
          std::pair{"pulseaudio", SoundServer::pulseAudio}}) {
        SCOPED_TRACE(name);
        pactl.serverName = name;
        pactl.calls.clear();
        EXPECT_EQ(finish(false), std::nullopt);
        EXPECT_EQ(fragmentVersion(fragmentPath(server, folders)), kConfigVersion);
        EXPECT_EQ(installer.status(), State::installed);
        ASSERT_EQ(pactl.calls.size(), server == SoundServer::pipeWire ? 3u : 1u);
        if (server == SoundServer::pipeWire) {
            const std::vector<std::string> feed{"pactl",
                                                "load-module",
                                                "module-null-sink",
                                                "sink_name=Veilvox_Feed",
                                                "rate=48000",
                                                "channels=2",
                                                "sink_properties=device.description=Veilvox_Feed"};
            EXPECT_EQ(pactl.calls[1], feed);
            EXPECT_EQ(pactl.calls[2].at(2), "module-remap-source");
        }
    }
}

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
    EXPECT_EQ(extended.rfind(users, 0), 0u);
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
             pactl.replies["info"] = {true, 1, "", "Connection failure: Connection refused\n"};
         },
         Failure::failed(std::string(DriverInstaller::kServerUnreachable)), 0},
        {"pactl missing", false,
         [this] {
             pactl.replies["info"] = {false, -1, "", "pactl: No such file or directory"};
         },
         Failure::failed("pactl: No such file or directory"), 0},
        {"load fails silently", false,
         [this] {
             pactl.replies["load-module"] = {true, 1, "", ""};
         },
         Failure::failed("Unknown error"), 0},
        {"devices persist after removal", true,
         [this] {
             pactl.addDevices();
             pactl.replies["unload-module"] = {true, 0, "", ""};
         },
         Failure::failed(
             "The microphone is still there. Log out and back in to finish removing it."),
         DriverInstaller::kWaitNanos},
        {"removal ends as soon as the devices go", true, [this] { pactl.addDevices(); },
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pactl.removeDevices();
        pactl.replies.clear();
        pactl.loadsCreateDevices = true;
        time.onSleep = nullptr;
        c.arrange();
        const auto start = time.now;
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
    EXPECT_EQ(failure->message.rfind("Couldn't save the sound server's settings: ", 0), 0u)
        << failure->message;
}

// Removal unloads only what Veilvox loaded, with its own arguments; devices of the same name
// that the server's own configuration (or the user, by hand) makes stay, and the user is told.
TEST_F(DriverInstallerTest, RemovalLeavesModulesSomethingElseLoaded) {
    pactl.addDevices();
    pactl.otherModules = "7\tmodule-null-sink\tsink_name=Veilvox_Feed\n";
    const auto failure = finish(true);
    ASSERT_TRUE(failure);
    EXPECT_EQ(
        failure->message,
        "Removed Veilvox's part. \"Veilvox_Mic\" stays: something other than Veilvox made it.");
    std::vector<std::string> unloaded;
    for (const auto& call : pactl.calls)
        if (call[1] == "unload-module") unloaded.push_back(call[2]);
    EXPECT_EQ(unloaded, (std::vector<std::string>{"4", "3"}));
}

// A default.pa kept elsewhere and linked in stays linked; its file gains and loses the include.
TEST_F(DriverInstallerTest, ALinkedDefaultPaIsWrittenThrough) {
    pactl.addDevices();
    const auto kept = dir / "dotfiles/default.pa";
    const std::string users = ".include /etc/pulse/default.pa\n";
    writeFile(kept, users);
    std::filesystem::create_directories(folders.pulse);
    std::filesystem::create_symlink(kept, folders.pulse / "default.pa");
    EXPECT_EQ(finish(false), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(folders.pulse / "default.pa"));
    EXPECT_NE(readFile(kept).find("veilvox.pa"), std::string::npos);
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(folders.pulse / "default.pa"));
    EXPECT_EQ(readFile(kept), users);
}

TEST_F(DriverInstallerTest, RemovalUnloadsTheSourceBeforeTheSinkAndNothingElse) {
    pactl.addDevices();
    EXPECT_EQ(finish(true), std::nullopt);
    std::vector<std::string> unloaded;
    for (const auto& call : pactl.calls)
        if (call[1] == "unload-module") unloaded.push_back(call[2]);
    EXPECT_EQ(unloaded, (std::vector<std::string>{"4", "3"}));
}

} // namespace
} // namespace vvx::setup
