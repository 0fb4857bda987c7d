// The virtual microphone installed for the user on real sound servers (PulseAudio, and PipeWire
// with pipewire-pulse) that read the user's configuration the way a login session's server does.
#include "app/setup/DriverInstaller.h"

#include "engine/io/AudioDevice.h"
#include "platform/ManualExecutor.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

namespace vvx::setup {
namespace {

// A user's own server, started as a login session starts it, so it reads the user's
// configuration: PulseAudio runs ~/.config/pulse/default.pa when there is one (the system's
// otherwise); pipewire-pulse reads $XDG_CONFIG_HOME/pipewire/pipewire-pulse.conf.d.
class UserSoundServer {
  public:
    // Keeps only the home folder and the server kind; nothing runs until start, and each daemon
    // lives as long as its ChildProcess in daemons_.
    UserSoundServer(const std::filesystem::path& home, SoundServer kind)
        : home_(home), kind_(kind) {}
    void start() {
        // PulseAudio runs in the foreground so that the ChildProcess owns it, never exits when
        // idle, and runs without shared memory, realtime, high priority or a pid file; its output
        // goes to pulseaudio.log in the home folder.
        if (kind_ == SoundServer::pulseAudio) {
            daemons_.push_back(std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{"pulseaudio", "--daemonize=no", "--system=no",
                                         "--exit-idle-time=-1", "--disable-shm=yes",
                                         "--realtime=no", "--high-priority=no",
                                         "--use-pid-file=no"},
                environment(), (home_ / "pulseaudio.log").string()));
        } else {
            daemons_.push_back(std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{"pipewire"}, environment(),
                (home_ / "pipewire.log").string()));
            // A session starts the pulse server once PipeWire listens; started at once, it
            // finds no PipeWire yet and fails the commands of its configuration.
            ASSERT_TRUE(testing::waitFor([&] {
                // PipeWire's socket shows up in XDG_RUNTIME_DIR, which environment() points at the
                // home folder.
                return std::filesystem::exists(home_ / "pipewire-0");
            })) << "PipeWire did not come up";
            daemons_.push_back(std::make_unique<testing::ChildProcess>(
                std::vector<std::string>{"pipewire-pulse"}, environment(),
                (home_ / "pipewire-pulse.log").string()));
        }
        // Either kind counts as up once pactl info succeeds over PULSE_SERVER; a failed ASSERT
        // here returns from start only, with the failure recorded against the test.
        ASSERT_TRUE(testing::waitFor([&] {
            return testing::runCommand({"pactl", "info"}, environment()).status == 0;
        })) << "the server did not come up";
    }
    void stop() {
        // Pops in reverse start order, destroying each ChildProcess; a second stop finds the
        // vector empty and does nothing.
        while (!daemons_.empty())
            daemons_.pop_back(); // the pulse server before PipeWire
    }
    // HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME all point into the temporary home, so the servers
    // and the installer use only the test's folders; PULSE_SERVER sends pactl and clients to the
    // native socket.
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", home_.string()},
                {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                {"PULSE_SERVER", address()}};
    }
    // The native socket under the runtime folder: a home of /tmp/x gives unix:/tmp/x/pulse/native.
    std::string address() const { return "unix:" + (home_ / "pulse" / "native").string(); }

  private:
    std::filesystem::path home_;
    SoundServer kind_;
    std::vector<std::unique_ptr<testing::ChildProcess>> daemons_;
};

// Parameterized over both server kinds; each test gets a new temporary home and a started server.
class DriverInstallerServerTest : public ::testing::TestWithParam<SoundServer> {
  protected:
    // setenv with overwrite 1 changes this process's own environment, so the commands that the
    // installer spawns inherit it; the next test's SetUp overwrites the same keys.
    void SetUp() override {
        server.start();
        // pactl, run by the installer, finds this server through the environment.
        for (const auto& [key, value] : server.environment())
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    void TearDown() override { server.stop(); }

    // Runs the installer in-process against this server and waits on main for its completion. The
    // inner optional is the callback's result, where nullopt means success; the outer one only
    // records that the callback came. If it never comes, a failure reading "no completion" is
    // returned, so the test sees a non-nullopt.
    std::optional<DriverInstaller::Failure> finish(bool removing) {
        platform::PulseAudioSystem audio({server.address()});
        platform::SerialQueue worker("veilvox.driver-install");
        platform::SystemCommandRunner commands;
        // The sleep function really blocks for the requested nanoseconds, and the configuration
        // goes to the user's folders, guarded by the user lock file.
        DriverInstaller installer(
            {audio, main, worker, commands, platform::SystemClock::instance(),
             [](std::int64_t n) { std::this_thread::sleep_for(std::chrono::nanoseconds(n)); },
             ConfigFolders::forUser(), DriverInstaller::userLockFile()});
        std::optional<std::optional<DriverInstaller::Failure>> got;
        removing ? installer.remove([&](auto f) { got = f; })
                 : installer.install([&](auto f) { got = f; });
        EXPECT_TRUE(testing::waitFor(main, [&] { return got.has_value(); }));
        return got.value_or(DriverInstaller::Failure::failed("no completion"));
    }
    // Opens a new connection on each call, so a poll sees the server's current devices; true only
    // when both the feed and the microphone are found by UID.
    bool devicesPresent() {
        platform::PulseAudioSystem audio({server.address()});
        return engine::AudioDevice::fromUID(audio, "Veilvox_Feed") &&
               engine::AudioDevice::fromUID(audio, "Veilvox_Mic");
    }

    testing::TempDir home;
    // Declared after home, so home is built first and its path already exists when the server
    // object takes it.
    UserSoundServer server{home.path(), GetParam()};
    platform::ManualExecutor main;
};

TEST_P(DriverInstallerServerTest, InstalledDevicesComeBackAfterARestartAndRemovalTakesThemAway) {
    ASSERT_FALSE(devicesPresent());
    // nullopt means that the install reported no failure.
    EXPECT_EQ(finish(false), std::nullopt);
    // fragmentPath picks the configuration file for the kind of server under test.
    EXPECT_TRUE(std::filesystem::exists(fragmentPath(GetParam(), ConfigFolders::forUser())))
        << "the fragment of the server that runs";
    EXPECT_TRUE(devicesPresent()) << "loaded at once in the running server";
    {
        platform::PulseAudioSystem audio({server.address()});
        const auto mic = engine::AudioDevice::fromUID(audio, "Veilvox_Mic");
        ASSERT_TRUE(mic);
        // The UID is unchanged while the listed name is the one that user-facing texts name.
        EXPECT_EQ(mic->name, "Veilvox")
            << "other applications list it under the name our texts tell users to choose";
    }

    // The restart makes the server read its own configuration, which must now hold the fragment.
    server.stop();
    server.start();
    // The server answers before it has run all of its configuration.
    EXPECT_TRUE(testing::waitFor([&] { return devicesPresent(); }))
        << "the server's own configuration brings them back";

    // Removal must unload the devices and delete the fragment, and leave no user default.pa, since
    // the presence of one alone changes what PulseAudio runs at start.
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_FALSE(devicesPresent());
    const auto folders = ConfigFolders::forUser();
    EXPECT_FALSE(std::filesystem::exists(fragmentPath(GetParam(), folders)));
    EXPECT_FALSE(std::filesystem::exists(folders.pulse / "default.pa"));
    // A second restart shows that nothing in the configuration loads them again.
    server.stop();
    server.start();
    EXPECT_FALSE(devicesPresent()) << "nothing brings them back after removal";
}

// The tool reports the devices as they are, and leaves alone what something else made.
TEST_P(DriverInstallerServerTest, TheToolReportsAndKeepsDevicesItDidNotMake) {
    // Runs a command, such as the VVX_VIRTUAL_MIC tool, with this server's environment and returns
    // its status and output.
    const auto run = [&](const std::vector<std::string>& argv) {
        return testing::runCommand(argv, server.environment());
    };
    EXPECT_EQ(run({VVX_VIRTUAL_MIC, "status"}).output,
              "missing\n\"Veilvox_Feed\" is absent\n\"Veilvox_Mic\" is absent\n");
    // The devices are loaded by hand and no fragment is written, so status still says missing
    // while both devices exist.
    ASSERT_EQ(run({"pactl", "load-module", "module-null-sink", "sink_name=Veilvox_Feed"}).status,
              0);
    ASSERT_EQ(run({"pactl", "load-module", "module-remap-source", "source_name=Veilvox_Mic",
                   "master=Veilvox_Feed.monitor"})
                  .status,
              0);
    ASSERT_TRUE(testing::waitFor([&] { return devicesPresent(); }));
    EXPECT_EQ(run({VVX_VIRTUAL_MIC, "status"}).output,
              "missing\n\"Veilvox_Feed\" exists\n\"Veilvox_Mic\" exists\n");

    // Remove fails with status 1 and leaves both devices when it did not load them.
    const auto removed = run({VVX_VIRTUAL_MIC, "remove"});
    EXPECT_EQ(removed.status, 1);
    EXPECT_NE(removed.output.find("something other than Veilvox made it"), std::string::npos)
        << removed.output;
    EXPECT_TRUE(devicesPresent()) << "not Veilvox's to unload";
}

// How many devices of the server go by the name, or by the name the server gives a second one
// ("Veilvox_Mic.2").
int countNamed(const std::string& list, const std::string& name) {
    // Reads pactl's short list, one device per line with the index first and the name second, and
    // counts exact names plus the name followed by a dot: for "Mic", the lines "4 Mic" and "9
    // Mic.2" count, "5 Mic2" does not.
    int count = 0;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, device;
        fields >> index >> device;
        if (device == name || device.rfind(name + ".", 0) == 0) ++count;
    }
    return count;
}

// An install of the earlier release, whose microphone was listed as "Veilvox_Mic": the update
// loads it again under today's name unless an app records from it, and removal takes it away.
TEST_P(DriverInstallerServerTest, AnEarlierReleasesInstallIsUpdatedAndRemovedWhole) {
    const auto run = [&](const std::vector<std::string>& argv) {
        return testing::runCommand(argv, server.environment());
    };
    // Rebuilds the earlier release's setup: the feed and the microphone loaded with kFeedModule
    // and kMicModule, each with its description equal to its name, plus a fragment written with
    // "1"; a failed ASSERT returns only from this lambda.
    const auto loadEarlier = [&] {
        ASSERT_EQ(
            run({"pactl", "load-module", std::string(kFeedModule), "sink_name=Veilvox_Feed",
                 "rate=48000", "channels=2", "sink_properties=device.description=Veilvox_Feed"})
                .status,
            0);
        ASSERT_EQ(
            run({"pactl", "load-module", std::string(kMicModule), "source_name=Veilvox_Mic",
                 "master=Veilvox_Feed.monitor", "source_properties=device.description=Veilvox_Mic"})
                .status,
            0);
        writeFragment(GetParam(), ConfigFolders::forUser(), "1");
        ASSERT_TRUE(testing::waitFor([&] { return devicesPresent(); }));
    };
    // Returns an empty string when the microphone is absent, so a missing device fails the
    // comparisons below instead of being dereferenced.
    const auto micName = [&] {
        platform::PulseAudioSystem audio({server.address()});
        const auto mic = engine::AudioDevice::fromUID(audio, "Veilvox_Mic");
        return mic ? mic->name : std::string();
    };

    loadEarlier();
    // rfind at position 0 checks a prefix: the status must begin with "update".
    EXPECT_EQ(run({VVX_VIRTUAL_MIC, "status"}).output.rfind("update\n", 0), 0u);
    const auto updated = run({VVX_VIRTUAL_MIC, "install"});
    EXPECT_EQ(updated.status, 0) << updated.output;
    EXPECT_EQ(micName(), "Veilvox") << "nothing recorded from it: loaded again at once";
    // A single source with this name or a .N suffix shows that the reload replaced the old
    // microphone instead of adding a second one.
    EXPECT_EQ(countNamed(run({"pactl", "list", "short", "sources"}).output, "Veilvox_Mic"), 1);

    // Clears the first round, so the recording case starts again from the earlier setup.
    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_FALSE(devicesPresent());

    loadEarlier();
    // An app records from the earlier microphone while the update runs: the call goes on. (No
    // session manager runs beside the test's PipeWire to connect a recording to its source.)
    if (GetParam() == SoundServer::pulseAudio) {
        // parec records the old microphone into /dev/null for as long as this block lasts.
        testing::ChildProcess recorder({"parec", "--device=Veilvox_Mic", "/dev/null"},
                                       server.environment());
        // Finds the microphone's index in the source list, then waits until a source output's
        // second column holds that index, meaning that the recording is attached.
        ASSERT_TRUE(testing::waitFor([&] {
            std::string micIndex;
            std::istringstream sources(run({"pactl", "list", "short", "sources"}).output);
            for (std::string index, name, rest;
                 sources >> index >> name && std::getline(sources, rest);)
                if (name == "Veilvox_Mic") micIndex = index;
            std::istringstream outputs(run({"pactl", "list", "short", "source-outputs"}).output);
            for (std::string index, source, rest;
                 outputs >> index >> source && std::getline(outputs, rest);)
                if (source == micIndex) return true;
            return false;
        })) << "the recording did not start";
        // With a recording attached, install succeeds but keeps the old microphone and tells the
        // user to log out and back in; the microphone keeps its earlier name and the recorder
        // keeps running.
        const auto kept = run({VVX_VIRTUAL_MIC, "install"});
        EXPECT_EQ(kept.status, 0) << kept.output;
        EXPECT_NE(kept.output.find("until you log out and back in"), std::string::npos)
            << kept.output;
        EXPECT_EQ(micName(), "Veilvox_Mic");
        EXPECT_TRUE(recorder.running());
        recorder.stop();
    }

    // On PipeWire this follows loadEarlier directly, so remove must clear an earlier install that
    // was never updated.
    const auto removed = run({VVX_VIRTUAL_MIC, "remove"});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(devicesPresent());
    EXPECT_FALSE(std::filesystem::exists(fragmentPath(GetParam(), ConfigFolders::forUser())));
}

// Runs of the tool at once take turns: never a second device of one name, and the status
// they leave says what is there.
TEST_P(DriverInstallerServerTest, RunsAtOnceTakeTurns) {
    // Each run may take up to 90 seconds, since runs started together wait for one another.
    const auto run = [&](const std::vector<std::string>& argv) {
        return testing::runCommand(argv, server.environment(), std::chrono::seconds(90));
    };
    // Starts both runs on threads of their own and waits for both; a is collected first, but the
    // two run at the same time.
    const auto both = [&](const char* first, const char* second) {
        auto a = std::async(std::launch::async, [&] { return run({VVX_VIRTUAL_MIC, first}); });
        auto b = std::async(std::launch::async, [&] { return run({VVX_VIRTUAL_MIC, second}); });
        return std::pair{a.get(), b.get()};
    };
    const auto [one, two] = both("install", "install");
    EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_EQ(two.status, 0) << two.output;
    // Two installs at once still leave one feed and one microphone.
    EXPECT_EQ(countNamed(run({"pactl", "list", "short", "sinks"}).output, "Veilvox_Feed"), 1);
    EXPECT_EQ(countNamed(run({"pactl", "list", "short", "sources"}).output, "Veilvox_Mic"), 1);

    // Install and remove race and either may end last, so the test reads the outcome from whether
    // the fragment remains.
    const auto [install, remove] = both("install", "remove");
    EXPECT_EQ(install.status, 0) << install.output;
    EXPECT_EQ(remove.status, 0) << remove.output;
    const std::string status = run({VVX_VIRTUAL_MIC, "status"}).output;
    const bool kept = std::filesystem::exists(fragmentPath(GetParam(), ConfigFolders::forUser()));
    // The status must agree with the fragment: installed with both devices, or missing with
    // neither.
    EXPECT_EQ(status, kept ? "installed\n\"Veilvox_Feed\" exists\n\"Veilvox_Mic\" exists\n"
                           : "missing\n\"Veilvox_Feed\" is absent\n\"Veilvox_Mic\" is absent\n")
        << "the configuration and the devices agree, whichever ran last";
    EXPECT_EQ(countNamed(run({"pactl", "list", "short", "sources"}).output, "Veilvox_Mic"),
              kept ? 1 : 0);
}

TEST_P(DriverInstallerServerTest, StatusWithoutAServerSaysSoWithItsOwnExitStatus) {
    server.stop();
    const auto status = testing::runCommand({VVX_VIRTUAL_MIC, "status"}, server.environment());
    // Without a server, status exits with 3 and its first line is "unreachable"; remove exits with
    // the same status.
    EXPECT_EQ(status.status, 3);
    EXPECT_EQ(status.output.rfind("unreachable\n", 0), 0u) << status.output;
    EXPECT_NE(status.output.find("can\u2019t reach your desktop\u2019s sound server"),
              std::string::npos)
        << status.output;
    const auto removal = testing::runCommand({VVX_VIRTUAL_MIC, "remove"}, server.environment());
    EXPECT_EQ(removal.status, 3) << removal.output;
}

// Runs each test once per server kind, named PulseAudio or PipeWire in the test output.
INSTANTIATE_TEST_SUITE_P(Servers, DriverInstallerServerTest,
                         ::testing::Values(SoundServer::pulseAudio, SoundServer::pipeWire),
                         [](const auto& param) {
                             return param.param == SoundServer::pulseAudio ? "PulseAudio"
                                                                           : "PipeWire";
                         });

} // namespace
} // namespace vvx::setup
