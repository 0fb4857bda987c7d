// The Secret Service keyring against a real Secret Service (gnome-keyring) on a private session
// bus, and on the same bus before any service is there: the headless machine.

#include "platform/keyring/SecretServiceKeyring.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace vvx::platform;
using vvx::testing::ChildProcess;
using vvx::testing::runCommand;
using vvx::testing::waitFor;

// Reads a whole file into a string; a missing or empty file gives an empty string, which the
// callers treat as not ready yet.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A session bus that activates nothing by itself, so no keyring appears unless a test starts one.
class BareSessionBus {
  public:
    // Writes a config that listens on a socket in the temporary folder and allows any sender,
    // owner and eavesdropper. It then starts dbus-daemon with it, its printed address going to the
    // address file.
    BareSessionBus() {
        std::ofstream(dir_ / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                     "--nofork", "--print-address=1"},
            std::map<std::string, std::string>{}, (dir_ / "address").string());
        // The printed address ends in a newline, so a line break means it has been written in
        // full; reading earlier could give half an address.
        if (!waitFor([&] { return readText(dir_ / "address").find('\n') != std::string::npos; }))
            throw std::runtime_error("the private bus did not start");
        const std::string printed = readText(dir_ / "address");
        address_ = printed.substr(0, printed.find('\n'));
    }

    // gnome-keyring's secrets component, its login keyring unlocked with a throw-away password.
    void startKeyring() {
        // The keyring gets its own home, data and runtime folders, so it reads and writes nothing
        // of the user running the tests.
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        const std::map<std::string, std::string> environment{
            {"DBUS_SESSION_BUS_ADDRESS", address_},
            {"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
        // gnome-keyring-daemon --unlock reads its password from standard input, fed here by
        // printf, and exec lets the daemon take the shell's place.
        keyring_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "printf test | exec gnome-keyring-daemon --unlock "
                                     "--components=secrets --foreground"},
            environment, (dir_ / "keyring.log").string());
        // The keyring is ready once the bus reports an owner for org.freedesktop.secrets; if it
        // never does, the keyring's log goes into the error.
        if (!waitFor([&] {
                return runCommand({"dbus-send", "--session", "--print-reply",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.GetNameOwner",
                                   "string:org.freedesktop.secrets"},
                                  environment)
                           .status == 0;
            }))
            throw std::runtime_error("the keyring did not start: " +
                                     readText(dir_ / "keyring.log"));
    }

    const std::string& address() const { return address_; }

  private:
    vvx::testing::TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> keyring_;
    std::string address_;
};

// libsecret keeps one connection to the session bus per process, so the whole story runs on one
// bus in one test: first without a service, then with one.
TEST(SecretServiceKeyring, HeadlessThenWithAKeyring) {
    BareSessionBus bus;
    // Points this process's session bus at the private bus before the keyring object is made.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    SecretServiceKeyring keyring;
    const SecretId id{"app.veilvox.Veilvox.test", "pairing-key"};
    const std::vector<std::uint8_t> first{0x00, 0x01, 0x00, 0xFF, 0x7F}; // zeros are kept
    const std::vector<std::uint8_t> second(16, 0xA5);

    {
        // With no service, lookup returns no secret and a failure with a reason, and store reports
        // noKeyring instead of succeeding.
        SCOPED_TRACE("no Secret Service");
        const auto found = keyring.lookup(id);
        EXPECT_FALSE(found.secret);
        ASSERT_TRUE(found.failure);
        EXPECT_FALSE(found.failure->reason.empty());
        const auto refused = keyring.store(id, "test", first);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->noKeyring) << refused->reason;
    }

    bus.startKeyring();
    {
        SCOPED_TRACE("with gnome-keyring");
        // Once the keyring runs, a missing secret is absence without failure. store returns
        // nothing on success, a second store replaces the first, and another account name finds
        // nothing.
        const auto absent = keyring.lookup(id);
        EXPECT_FALSE(absent.failure) << absent.failure->reason;
        EXPECT_FALSE(absent.secret);
        ASSERT_FALSE(keyring.store(id, "test", first));
        EXPECT_EQ(keyring.lookup(id).secret, first);
        ASSERT_FALSE(keyring.store(id, "test", second));
        EXPECT_EQ(keyring.lookup(id).secret, second);
        EXPECT_FALSE(keyring.lookup({id.service, "other"}).secret);
        // remove returns no failure both when it deletes and when nothing was there.
        EXPECT_FALSE(keyring.remove(id));
        EXPECT_FALSE(keyring.lookup(id).secret);
        EXPECT_FALSE(keyring.remove(id)) << "absence is no failure";
    }
}

} // namespace
