// The autostart and launcher entries in the user's folders: written whole only while absent or
// as Veilvox wrote them, a user's own entry turned on and off by its keys alone, and whatever
// else stands at the path (a folder, a FIFO, a link) left alone without a crash or a hang.
#include "app/shell/LoginItem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vvx::shell {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder under the system temporary directory named by the process id, and
// TearDown deletes it with everything the test left there.
class LoginItemTest : public ::testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("vvx-login-" + std::to_string(::getpid()));
    fs::path autostart = dir / "autostart" / "veilvox.desktop";
    fs::path launcher = dir / "applications" / "veilvox.desktop";
    // Target of the links planted at the entry paths; no call may change it or create it.
    fs::path outside = dir / "elsewhere" / "victim";

    // Only the parent folders are made, so every test starts with both entry paths absent.
    void SetUp() override {
        fs::create_directories(autostart.parent_path());
        fs::create_directories(launcher.parent_path());
        fs::create_directories(outside.parent_path());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the whole file as one string; a file that can't be opened reads as an empty string,
    // because the stream fails and the iterator range is empty.
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Truncates, so the file holds exactly the given text and nothing from an earlier case.
    static void put(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    }
};

TEST_F(LoginItemTest, WritesAnAutostartEntryThatStartsThisProgram) {
    // The path holds a space, a percent sign, double quotes, a dollar sign and a backslash, each
    // of which needs escaping in Exec.
    AutostartEntry item(autostart, "/home/a b/100%/\"odd\"$\\veilvox");
    EXPECT_FALSE(item.enabled());
    EXPECT_EQ(item.setEnabled(true), std::nullopt);
    EXPECT_TRUE(item.enabled());
    const std::string text = read(autostart);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find(R"(Exec="/home/a b/100%%/\\"odd\\"\\$\\\\veilvox")"), std::string::npos)
        << text;
    EXPECT_EQ(item.setEnabled(false), std::nullopt);
    EXPECT_FALSE(fs::exists(autostart)) << "Veilvox's own entry goes whole";
    EXPECT_EQ(item.setEnabled(false), std::nullopt) << "already off";

    // A line feed in the program path is refused with a reason rather than written, and the entry
    // stays off.
    AutostartEntry broken(autostart, "/bin/vee\nvox");
    EXPECT_NE(broken.setEnabled(true), std::nullopt);
    EXPECT_FALSE(broken.enabled());
}

TEST_F(LoginItemTest, AUsersOwnAutostartEntryIsSwitchedByItsKeysAlone) {
    // A user's own entry: its own Exec and a delay key that every switch must keep.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Veilvox\n"
                             "Exec=veilvox --quiet\nX-GNOME-Autostart-Delay=20\n";
    // A second group with Hidden=true; the "edited" case reads as on, so only keys in the [Desktop
    // Entry] group count.
    const std::string action = "[Desktop Action quit]\nHidden=true\n";
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    // The last case shows that spaces around "=" still name the key.
    const Case cases[] = {
        {"edited", head + action, true},
        {"turned off", head + "X-GNOME-Autostart-enabled=false\n" + action, false},
        {"hidden", head + "Hidden=true\n", false},
        {"spaced keys", head + "X-GNOME-Autostart-enabled = false\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(autostart, c.text);
        AutostartEntry item(autostart, "/opt/veilvox/bin/veilvox");
        EXPECT_EQ(item.enabled(), c.enabled);

        // Asking for the state it already has leaves the file byte for byte.
        EXPECT_EQ(item.setEnabled(c.enabled), std::nullopt);
        EXPECT_EQ(read(autostart), c.text) << "already as asked: not written";

        // Switching touches only the on/off keys. The program path given to the constructor never
        // goes into the user's file.
        EXPECT_EQ(item.setEnabled(!c.enabled), std::nullopt);
        EXPECT_EQ(item.enabled(), !c.enabled);
        const std::string switched = read(autostart);
        EXPECT_NE(switched.find("Exec=veilvox --quiet\nX-GNOME-Autostart-Delay=20\n"),
                  std::string::npos)
            << "the user's lines stay:\n"
            << switched;
        EXPECT_EQ(switched.find("/opt/veilvox"), std::string::npos) << switched;

        EXPECT_EQ(item.setEnabled(c.enabled), std::nullopt);
        EXPECT_EQ(item.enabled(), c.enabled) << "and back";
        // Unlike an entry this code wrote whole, a user's entry is switched off by its keys and
        // stays on disk.
        EXPECT_TRUE(fs::exists(autostart)) << "turning off keeps the user's entry";
        if (c.text.find(action) != std::string::npos) {
            EXPECT_NE(read(autostart).find(action), std::string::npos) << "other groups stay";
        }
    }
}

TEST_F(LoginItemTest, TheLauncherEntryIsWrittenOnlyWhenItReadsOtherwise) {
    EXPECT_EQ(writeLauncherEntry(launcher, "/opt/veilvox/bin/veilvox"), std::nullopt);
    const auto first = read(launcher);
    EXPECT_NE(first.find("Exec=\"/opt/veilvox/bin/veilvox\"\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("Autostart"), std::string::npos) << "it starts nothing at login";

    // Sets the modification time to the file clock's epoch, so any rewrite would show as a changed
    // time.
    fs::last_write_time(launcher, fs::file_time_type{});
    EXPECT_EQ(writeLauncherEntry(launcher, "/opt/veilvox/bin/veilvox"), std::nullopt);
    EXPECT_EQ(fs::last_write_time(launcher), fs::file_time_type{})
        << "an entry that already reads so is left alone";

    // A different program path makes the entry stale, and it is replaced.
    EXPECT_EQ(writeLauncherEntry(launcher, "/home/me/veilvox"), std::nullopt);
    EXPECT_NE(read(launcher).find("Exec=\"/home/me/veilvox\"\n"), std::string::npos)
        << "a moved program";

    // A line feed in the path is refused, and the entry already on disk is kept as it was.
    EXPECT_NE(writeLauncherEntry(launcher, "/bin/vee\nvox"), std::nullopt);
    EXPECT_NE(read(launcher).find("/home/me/veilvox"), std::string::npos)
        << "a bad path loses nothing";
}

TEST_F(LoginItemTest, AUsersOwnLauncherEntryIsNeverReplacedNorRemoved) {
    ASSERT_EQ(writeLauncherEntry(launcher, "/opt/veilvox/bin/veilvox"), std::nullopt);
    const std::string ours = read(launcher);
    // Any difference from the exact text this code writes marks the entry as the user's: an added
    // key, an added group, a different entry, or just a missing final line feed.
    const std::string edits[] = {
        ours + "NoDisplay=true\n", ours + "[Desktop Action new]\nExec=veilvox --settings\n",
        "[Desktop Entry]\nType=Application\nName=Veilvox\nExec=veilvox --quiet\n",
        ours.substr(0, ours.size() - 1), // no final line feed
    };
    for (const auto& edited : edits) {
        SCOPED_TRACE(edited);
        put(launcher, edited);
        // Writing over a user's entry, and removing it, both report success and leave the file
        // untouched.
        EXPECT_EQ(writeLauncherEntry(launcher, "/home/me/veilvox"), std::nullopt);
        EXPECT_EQ(read(launcher), edited);
        EXPECT_EQ(removeLauncherEntry(launcher), std::nullopt);
        EXPECT_EQ(read(launcher), edited) << "uninstalling keeps the user's entry";
    }
    // Once the exact text is restored, the entry counts as this code's again, so removal deletes
    // it.
    put(launcher, ours);
    EXPECT_EQ(removeLauncherEntry(launcher), std::nullopt);
    EXPECT_FALSE(fs::exists(launcher)) << "uninstalling removes the entry Veilvox wrote";
    EXPECT_EQ(removeLauncherEntry(launcher), std::nullopt) << "already gone";
}

TEST_F(LoginItemTest, EntriesThatAreLinksAreNeverWrittenThrough) {
    const std::string victim = "the user's own file\n";
    struct Case {
        const char* name;
        bool dangling;
    };
    // Each case is run once with a link to an existing file and once with a dangling link.
    for (const Case c : {Case{"a link to a file", false}, Case{"a dangling link", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(outside);
        if (!c.dangling) put(outside, victim);
        for (const auto& entry : {launcher, autostart}) {
            fs::remove(entry);
            fs::create_symlink(outside, entry);
        }
        // The launcher calls report success while doing nothing through the link. The autostart
        // switch instead returns a reason.
        EXPECT_EQ(writeLauncherEntry(launcher, "/opt/veilvox/bin/veilvox"), std::nullopt);
        AutostartEntry item(autostart, "/opt/veilvox/bin/veilvox");
        // The flip goes to whichever state the link does not report, so a refusal is checked in
        // both cases.
        const bool wasOn = item.enabled();
        EXPECT_NE(item.setEnabled(!wasOn), std::nullopt) << "the switch says why it did nothing";
        EXPECT_EQ(removeLauncherEntry(launcher), std::nullopt);
        // The outside file exists only when the case made it, and keeps its text; the links
        // themselves stay.
        EXPECT_EQ(fs::exists(outside), !c.dangling);
        if (!c.dangling) {
            EXPECT_EQ(read(outside), victim);
        }
        EXPECT_TRUE(fs::is_symlink(launcher));
        EXPECT_TRUE(fs::is_symlink(autostart));
    }
}

TEST_F(LoginItemTest, SpecialFilesAtAnEntrysPathGiveAReasonNotACrashOrAHang) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    // ASSERT_EQ inside the lambda returns only from the lambda, so a failed mkfifo is recorded
    // while the loop goes on.
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : {launcher, autostart}) {
            // remove_all also clears a folder left by the previous case, which plain remove would
            // refuse.
            fs::remove_all(entry);
            c.make(entry);
        }
        // Every call except enabled() gives a reason on these paths. If a call blocked on the
        // FIFO, the test would never finish.
        EXPECT_NE(writeLauncherEntry(launcher, "/opt/veilvox/bin/veilvox"), std::nullopt);
        EXPECT_NE(removeLauncherEntry(launcher), std::nullopt);
        AutostartEntry item(autostart, "/opt/veilvox/bin/veilvox");
        EXPECT_FALSE(item.enabled());
        EXPECT_NE(item.setEnabled(true), std::nullopt);
        EXPECT_NE(item.setEnabled(false), std::nullopt);
        // Each path keeps the type it was made with, and neither is replaced by a regular file.
        EXPECT_EQ(fs::status(launcher).type(), fs::status(autostart).type()) << "both stay";
        EXPECT_FALSE(fs::is_regular_file(launcher));
    }
}

} // namespace
} // namespace vvx::shell
