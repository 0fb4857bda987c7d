/*
 * Tests an in-memory settings store and a file-backed one that keeps settings as a JSON object.
 * Reads are typed and return optionals, and registered defaults sit under stored values. The file
 * store's writes are checked for atomic replacement by rename and for keeping an existing file's
 * mode. They also follow a symlink only into the configuration or home folder, set unreadable
 * files aside under numbered ".unreadable" names, and report a failing save once. Two stores on
 * one path merge their writes. The helpers read and write whole files, read permission bits, and
 * point XDG_CONFIG_HOME at a folder for a scope.
 */
#include "platform/settings/SettingsStore.h"
#include "platform/Log.h"
#include "platform/settings/FileSettingsStore.h"
#include "platform/settings/SettingsJson.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

using namespace vvx::platform;
namespace fs = std::filesystem;
using vvx::testing::ScopedVariable;

// Reads the file whole so that a copy set aside can be compared byte for byte with the text first
// written.
std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The temporary stream is flushed and closed when the statement ends, so the file is complete
// before the store under test opens it.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Points XDG_CONFIG_HOME at a folder while it exists.
class ConfigHome : public ScopedVariable {
  public:
    explicit ConfigHome(const fs::path& folder) : ScopedVariable("XDG_CONFIG_HOME", folder) {}
};

// Masks with 0777 so that only permission bits remain, without the file type or the setuid, setgid
// and sticky bits, and the result compares directly with 0600 or 0640. EXPECT rather than ASSERT
// is used, so a failed stat still returns 0 from the zeroed struct.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
}

// Each typed read returns an optional. An unset key gives an empty optional, while a stored false
// or 0 gives a present one, so ASSERT_TRUE checks presence before the value is dereferenced.
TEST(SettingsStore, UnsetIsNotFalseOrZeroAndWrongKindsReadAsNone) {
    MemorySettingsStore store;
    EXPECT_FALSE(store.boolValue("echoCancellation"));
    store.set("echoCancellation", false);
    store.set("protectionStrength", 0);
    ASSERT_TRUE(store.boolValue("echoCancellation"));
    EXPECT_FALSE(*store.boolValue("echoCancellation"));
    ASSERT_TRUE(store.intValue("protectionStrength"));
    EXPECT_EQ(*store.intValue("protectionStrength"), 0);

    // Each kind is only itself, except that integers read as real numbers.
    store.set("source", "Desk Mic");
    // 37.5 is neither an integer nor a string, so only doubleValue accepts it. The integer 0
    // stored under protectionStrength also reads as 0.0.
    store.set("roundMs", 37.5);
    EXPECT_FALSE(store.intValue("source"));
    EXPECT_FALSE(store.boolValue("protectionStrength"));
    EXPECT_FALSE(store.intValue("roundMs"));
    EXPECT_FALSE(store.stringValue("roundMs"));
    EXPECT_EQ(store.doubleValue("protectionStrength"), 0.0);
    EXPECT_EQ(store.doubleValue("roundMs"), 37.5);
    // object() returns the stored value whatever its kind, and the caller picks the type with get.
    ASSERT_TRUE(store.object("source"));
    EXPECT_EQ(*store.object("source")->get<std::string>(), "Desk Mic");

    // After remove, both object and contains report the key as absent.
    store.remove("echoCancellation");
    EXPECT_FALSE(store.object("echoCancellation"));
    EXPECT_FALSE(store.contains("echoCancellation"));
}

// Defaults answer reads, but contains stays false for them, so contains reports stored values
// only. removeAll clears stored values and leaves the defaults, which then answer again.
TEST(SettingsStore, RegisteredDefaultsSitUnderStoredValuesAndSurviveRemoveAll) {
    MemorySettingsStore store;
    store.registerDefaults({{"echoCancellation", true}, {"protectionStrength", 1}});
    EXPECT_EQ(store.boolValue("echoCancellation"), true);
    EXPECT_FALSE(store.contains("echoCancellation"));
    store.set("echoCancellation", false);
    EXPECT_EQ(store.boolValue("echoCancellation"), false);
    store.removeAll();
    EXPECT_EQ(store.boolValue("echoCancellation"), true);
    EXPECT_EQ(store.intValue("protectionStrength"), 1);
}

// The path's parent folder does not exist yet, so the store must create it. The inner block ends
// the writing store before a fresh store reads the file back.
TEST(FileSettingsStore, EveryKindReadsBackAsItselfFromTheFile) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "veilvox/settings.json";
    const SettingArray months{SettingValue("2026-11"), SettingValue(3), SettingValue(true)};
    {
        FileSettingsStore store(path);
        store.set("flag", false);
        store.set("count", std::int64_t{-7});
        // Stored as a real number. The check below that intValue is empty shows the file keeps 2.0
        // distinct from the integer 2.
        store.set("whole", 2.0);
        store.set("ratio", 0.1);
        store.set("name", "Veilvox_Mic");
        // The bytes include 0x00 and 0xff, which show that binary data survives the text file
        // unchanged.
        store.set("blob", SettingBytes{0x00, 0xff, 0x10});
        store.set("list", months);
        // An empty list must read back as an empty list, not as a missing key.
        store.set("empty", SettingArray{});
    }
    FileSettingsStore again(path);
    EXPECT_EQ(again.boolValue("flag"), false);
    EXPECT_EQ(again.intValue("count"), -7);
    EXPECT_FALSE(again.intValue("whole")) << "2.0 stays a real number";
    EXPECT_EQ(again.doubleValue("whole"), 2.0);
    EXPECT_EQ(again.doubleValue("ratio"), 0.1);
    EXPECT_EQ(again.stringValue("name"), "Veilvox_Mic");
    EXPECT_EQ(again.dataValue("blob"), (SettingBytes{0x00, 0xff, 0x10}));
    EXPECT_EQ(again.arrayValue("list"), months);
    EXPECT_EQ(again.arrayValue("empty"), SettingArray{});
    EXPECT_FALSE(again.object("missing"));
}

// Before and after a change, the test checks the new file's mode, its inode, leftover files in the
// folder and whether the file remains.
TEST(FileSettingsStore, ChangesReplaceTheFileAtomically) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "settings.json";
    FileSettingsStore store(path);
    store.set("a", 1);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 0777, 0600u) << "settings are the user's own";

    store.set("a", 2);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A different inode shows the file was replaced by rename rather than rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
    std::size_t files = 0;
    // The folder holds only the settings file, so a count above 1 means a temporary file was left
    // behind.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
    EXPECT_EQ(FileSettingsStore(path).intValue("a"), 2);

    store.removeAll();
    EXPECT_FALSE(fs::exists(path)) << "removing every setting removes the file";
}

// Three files that fail as a whole. The store falls back to defaults and logs the path. On the
// next save the old text is found under ".unreadable" and the new file holds the new value.
TEST(FileSettingsStore, UnreadableFileGivesDefaultsALogLineAndIsKept) {
    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"not JSON", "{\"source\": tru"},
        {"not an object", "[1, 2]"},
        {"not UTF-8", "{\"source\": \"\xff\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vvx::testing::TempDir dir;
        const fs::path path = dir / "settings.json";
        writeText(path, c.text);
        LogCapture log;
        FileSettingsStore store(path);
        store.registerDefaults({{"echoCancellation", true}});
        EXPECT_EQ(store.boolValue("echoCancellation"), true);
        EXPECT_TRUE(log.contains("Veilvox: settings file " + path.string() + " is unreadable"));

        store.set("source", "Desk Mic");
        // The text set aside is compared with what was written, so the copy must be exact.
        EXPECT_EQ(readText(path.string() + ".unreadable"), c.text) << "the old file is kept";
        EXPECT_EQ(FileSettingsStore(path).stringValue("source"), "Desk Mic");
    }
}

// One bad value sits between two good keys. Only that key is dropped and logged by name, and the
// neighbours on both sides must load and survive a save.
TEST(FileSettingsStore, AValueThatCantBeReadIsLeftOutAloneAndTheFileKeptAside) {
    struct Case {
        const char* what;
        std::string value;
    };
    const Case cases[] = {
        {"bad bytes", "{\"hex\": \"abc\"}"},
        {"unknown object", "{\"y\": 1}"},
        {"null", "null"},
        {"integer out of range", "9223372036854775808"},
        {"a bad value inside a list", "[1, {\"y\": 1}]"},
        {"lists nested deeper than any setting",
         std::string(kMaxSettingDepth + 1, '[') + std::string(kMaxSettingDepth + 1, ']')},
        // Deep enough to run a recursive reader out of stack.
        {"lists nested 100 000 deep", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vvx::testing::TempDir dir;
        const fs::path path = dir / "settings.json";
        const std::string text =
            "{\"setupDone\": true, \"odd\": " + c.value + ", \"termsAcceptedVersion\": 3}";
        writeText(path, text);
        LogCapture log;
        FileSettingsStore store(path);
        EXPECT_EQ(store.boolValue("setupDone"), true);
        EXPECT_EQ(store.intValue("termsAcceptedVersion"), 3);
        EXPECT_FALSE(store.contains("odd"));
        EXPECT_TRUE(log.contains("left out the value \"odd\""));
        // Checked before any set, so the file is set aside as soon as it is loaded with a value
        // left out.
        EXPECT_EQ(readText(path.string() + ".unreadable"), text) << "the file as it was is kept";

        // After a save, a fresh store must still see the good keys from the original file next to
        // the new one.
        store.set("source", "Desk Mic");
        FileSettingsStore again(path);
        EXPECT_EQ(again.boolValue("setupDone"), true);
        EXPECT_EQ(again.intValue("termsAcceptedVersion"), 3);
        EXPECT_EQ(again.stringValue("source"), "Desk Mic");
    }
}

// Builds lists exactly kMaxSettingDepth deep: the empty array counts as depth 1 and the loop wraps
// it kMaxSettingDepth − 1 more times, so a limit of 3 gives [[[]]]. That depth reads back equal,
// while the previous test shows one more is refused.
TEST(FileSettingsStore, ListsAsDeepAsAllowedReadBack) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "settings.json";
    SettingValue nested = SettingArray{};
    for (int depth = 1; depth < kMaxSettingDepth; ++depth)
        nested = SettingArray{nested};
    FileSettingsStore(path).set("nested", nested);
    EXPECT_EQ(FileSettingsStore(path).object("nested"), nested);
}

// The settings path is made a symlink to each target in turn. A linked file is always read, but it
// is written only when its target lies under XDG_CONFIG_HOME or HOME. Otherwise the save is
// refused, logged once and reported once, and the link and target are left as they were.
TEST(FileSettingsStore, ALinkedFileIsWrittenThroughOnlyInsideTheUsersFolders) {
    vvx::testing::TempDir dir;
    const fs::path config = dir / "config", home = dir / "home", outside = dir / "elsewhere";
    fs::create_directories(config / "veilvox");
    fs::create_directories(config / "dotfiles");
    fs::create_directories(home / "dotfiles");
    fs::create_directories(outside);
    ConfigHome configHome(config);
    ScopedVariable homeVariable("HOME", home.string());
    const fs::path path = config / "veilvox/settings.json";

    struct Case {
        const char* what;
        fs::path target;
        bool written;
    };
    const Case cases[] = {
        {"inside the configuration folder", config / "dotfiles/settings.json", true},
        {"a dotfile manager's folder in the home folder", home / "dotfiles/settings.json", true},
        {"outside", outside / "settings.json", false},
        {"outside through ..", config / "../elsewhere/other.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // fs::remove deletes the previous case's link, not its target, so each case starts from a
        // bare path.
        fs::remove(path);
        writeText(c.target, "{\"a\": 1}");
        // 0640 differs from the 0600 given to new files, so the mode check below shows a written
        // target keeps its own mode.
        fs::permissions(c.target, static_cast<fs::perms>(0640));
        fs::create_symlink(c.target, path);
        LogCapture log;
        std::vector<std::string> told;
        FileSettingsStore store(path);
        store.onSaveFailure([&](const std::string& text) { told.push_back(text); });
        EXPECT_EQ(store.intValue("a"), 1) << "a linked file is read wherever it is";
        // Two saves check that a refusal is logged and reported once, not once per save.
        store.set("a", 2);
        store.set("a", 3);
        EXPECT_TRUE(fs::is_symlink(path)) << "the link stays a link";
        EXPECT_EQ(fs::read_symlink(path), c.target);
        // The target is read directly: 3 if both saves went through, and the original 1 if they
        // were refused.
        EXPECT_EQ(FileSettingsStore(c.target).intValue("a"), c.written ? 3 : 1);
        EXPECT_EQ(modeOf(c.target), 0640u) << "the linked file keeps its mode";
        EXPECT_EQ(log.contains("is a link that leads outside your home folder"), !c.written);
        EXPECT_EQ(log.lines().size(), c.written ? 0u : 1u) << "refused once, logged once";
        ASSERT_EQ(told.size(), c.written ? 0u : 1u) << "and told once";
        if (!c.written) {
            EXPECT_NE(told[0].find("can’t save your settings"), std::string::npos) << told[0];
        }
    }
}

// Both saves fail, yet the values stay readable from memory. The handler gets one message naming
// the path, and the log gets one line.
TEST(FileSettingsStore, ASaveThatFailsIsToldOnce) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "veilvox/settings.json";
    std::vector<std::string> told;
    FileSettingsStore store(path);
    store.onSaveFailure([&](const std::string& text) { told.push_back(text); });
    // The folder becomes a file: no write can succeed, even for root.
    writeText(dir / "veilvox", "not a folder");
    LogCapture log;
    store.set("a", 1);
    store.set("b", 2);
    EXPECT_EQ(store.intValue("b"), 2) << "the change holds until Veilvox quits";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(path.string()), std::string::npos) << told[0];
    EXPECT_EQ(log.lines().size(), 1u);
}

// Each save must merge with what is in the file now rather than write its own in-memory copy.
// Otherwise the second store's key would wipe the first's, or the reverse.
TEST(FileSettingsStore, TwoWritersOfOneFileLoseNoKeys) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "settings.json";
    {
        FileSettingsStore first(path), second(path);
        first.set("source", "Desk Mic");
        second.set("protectionStrength", 2);
        first.set("echoCancellation", false);
        // The store that set the key also removes it. The removal must reach the file even though
        // the other store has saved since.
        first.remove("source");
        FileSettingsStore read(path);
        EXPECT_EQ(read.stringValue("source"), std::nullopt) << "a removal holds";
        EXPECT_EQ(read.intValue("protectionStrength"), 2);
        EXPECT_EQ(read.boolValue("echoCancellation"), false);
    }
    // Writers at once: every key of each lands.
    constexpr int kKeys = 40;
    FileSettingsStore first(path), second(path);
    // Both stores write the same file from two threads at once, 40 keys each, and all 80 must be
    // present afterwards.
    std::thread other([&] {
        for (int i = 0; i < kKeys; ++i)
            second.set("second." + std::to_string(i), i);
    });
    for (int i = 0; i < kKeys; ++i)
        first.set("first." + std::to_string(i), i);
    other.join();
    FileSettingsStore read(path);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(read.intValue("first." + std::to_string(i)), i);
        EXPECT_EQ(read.intValue("second." + std::to_string(i)), i);
    }
}

// The name ".unreadable" is already taken by a link to another file. Each of three unreadable
// texts is set aside under the next free numbered name, -2, -3 and -4 in order, and the linked
// file is never written through.
TEST(FileSettingsStore, CopiesSetAsideKeepTheirOwnNamesAndFollowNoLink) {
    vvx::testing::TempDir dir;
    const fs::path path = dir / "settings.json";
    const fs::path outside = dir / "victim";
    writeText(outside, "the user's own file");
    fs::create_symlink(outside, path.string() + ".unreadable");
    const std::string texts[] = {"{not json", "[1]", "{\"odd\": null, \"a\": 1}"};
    for (const auto& text : texts) {
        writeText(path, text);
        FileSettingsStore store(path);
        store.set("b", 2);
    }
    EXPECT_EQ(readText(outside), "the user's own file") << "a link at the name is not followed";
    EXPECT_EQ(readText(path.string() + ".unreadable-2"), texts[0]);
    EXPECT_EQ(readText(path.string() + ".unreadable-3"), texts[1]);
    EXPECT_EQ(readText(path.string() + ".unreadable-4"), texts[2]);
}

// Even a 0444 file is replaced, since rename needs write permission on the folder, not on the
// file. The new file takes the old file's mode.
TEST(FileSettingsStore, AReplacedFileKeepsItsMode) {
    for (const mode_t mode : {mode_t{0444}, mode_t{0640}}) {
        SCOPED_TRACE(mode);
        vvx::testing::TempDir dir;
        const fs::path path = dir / "settings.json";
        writeText(path, "{\"a\": 1}");
        fs::permissions(path, static_cast<fs::perms>(mode));
        FileSettingsStore store(path);
        store.set("a", 2);
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_EQ(FileSettingsStore(path).intValue("a"), 2);
    }
}

// A path that is a folder or a FIFO is logged as unreadable. Changes are kept in memory, and the
// path keeps its type.
TEST(FileSettingsStore, AFileThatCantBeOpenedIsNeverWrittenOverNorWaitedFor) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        // Opened for reading as a file is, it would wait for a writer for ever.
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vvx::testing::TempDir dir;
        const fs::path path = dir / "settings.json";
        c.make(path);
        // symlink_status reads the type of the path itself without following a link, for
        // comparison after the save.
        const auto type = fs::symlink_status(path).type();
        LogCapture log;
        FileSettingsStore store(path);
        EXPECT_TRUE(log.contains("can't be read"));
        store.set("source", "Desk Mic");
        EXPECT_EQ(store.stringValue("source"), "Desk Mic");
        EXPECT_EQ(fs::symlink_status(path).type(), type);
    }
}

// Appends the app's folder and file name to XDG_CONFIG_HOME. Nothing needs to exist on disk.
TEST(FileSettingsStore, DefaultPathFollowsXdgConfigHome) {
    ConfigHome home("/xdg/config");
    EXPECT_EQ(FileSettingsStore::defaultPath(), fs::path("/xdg/config/veilvox/settings.json"));
}

} // namespace
