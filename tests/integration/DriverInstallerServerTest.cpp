// The virtual microphone installed for the user on a real PulseAudio server that reads the
// user's configuration the way a login session's server does.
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
#include <thread>

namespace vvx::setup {
namespace {

// A user's own server: no -n and no -F, so it runs ~/.config/pulse/default.pa when there is
// one and the system's default.pa otherwise.
class UserPulseServer {
  public:
    explicit UserPulseServer(const std::filesystem::path& home) : home_(home) {}
    void start() {
        daemon_ = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"pulseaudio", "--daemonize=no", "--system=no",
                                     "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
                                     "--high-priority=no", "--use-pid-file=no"},
            environment(), (home_ / "server.log").string());
        ASSERT_TRUE(testing::waitFor([&] {
            return testing::runCommand({"pactl", "info"}, environment()).status == 0;
        })) << "the server did not come up";
    }
    void stop() { daemon_.reset(); }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home_.string()},
                {"XDG_RUNTIME_DIR", home_.string()},
                {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                {"PULSE_SERVER", address()}};
    }
    std::string address() const { return "unix:" + (home_ / "pulse" / "native").string(); }

  private:
    std::filesystem::path home_;
    std::unique_ptr<testing::ChildProcess> daemon_;
};

class DriverInstallerServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        // pactl, run by the installer, finds this server through the environment.
        for (const auto& [key, value] : server.environment())
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    void TearDown() override { server.stop(); }

    std::optional<DriverInstaller::Failure> finish(bool removing) {
        platform::PulseAudioSystem audio({server.address()});
        platform::SerialQueue worker("veilvox.driver-install");
        platform::SystemCommandRunner commands;
        DriverInstaller installer(
            {audio, main, worker, commands, platform::SystemClock::instance(),
             [](std::int64_t n) { std::this_thread::sleep_for(std::chrono::nanoseconds(n)); },
             ConfigFolders::forUser(), "0.1.0"});
        std::optional<std::optional<DriverInstaller::Failure>> got;
        removing ? installer.remove([&](auto f) { got = f; })
                 : installer.install([&](auto f) { got = f; });
        EXPECT_TRUE(testing::waitFor(main, [&] { return got.has_value(); }));
        return got.value_or(DriverInstaller::Failure::failed("no completion"));
    }
    bool devicesPresent() {
        platform::PulseAudioSystem audio({server.address()});
        return engine::AudioDevice::fromUID(audio, "Veilvox_Feed") &&
               engine::AudioDevice::fromUID(audio, "Veilvox_Mic");
    }

    test::TempDir home;
    UserPulseServer server{home.path()};
    platform::ManualExecutor main;
};

TEST_F(DriverInstallerServerTest, InstalledDevicesComeBackAfterARestartAndRemovalTakesThemAway) {
    ASSERT_FALSE(devicesPresent());
    EXPECT_EQ(finish(false), std::nullopt);
    EXPECT_TRUE(devicesPresent()) << "loaded at once in the running server";

    server.stop();
    server.start();
    EXPECT_TRUE(devicesPresent()) << "the server's own configuration brings them back";

    EXPECT_EQ(finish(true), std::nullopt);
    EXPECT_FALSE(devicesPresent());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/pulse/veilvox.pa"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config/pulse/default.pa"));
    server.stop();
    server.start();
    EXPECT_FALSE(devicesPresent()) << "nothing brings them back after removal";
}

} // namespace
} // namespace vvx::setup
