/*
 * Checks writeFileAtomically against a symbolic link and against a fresh path. Writing through a
 * link must leave the link in place, put the new text in its target, keep the target's 0640 mode
 * and leave only that one file in the target's directory. Writing to a file in a directory that
 * does not exist yet must create it with the mode passed, here 0600.
 */
#include "platform/AtomicFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using vvx::platform::writeFileAtomically;

std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // Only the permission bits are kept, so modes compare as plain octal numbers such as 0640.
    return status.st_mode & 0777;
}

// Users link their configuration files to where they keep them, and set their modes on purpose:
// replacing a file must keep both.
TEST(AtomicFile, ALinkStaysALinkAndAReplacedFileKeepsItsMode) {
    vvx::testing::TempDir dir;
    fs::create_directories(dir / "kept");
    std::ofstream(dir / "kept/default.pa") << "old\n";
    fs::permissions(dir / "kept/default.pa", static_cast<fs::perms>(0640));
    fs::create_symlink("kept/default.pa", dir / "default.pa");

    writeFileAtomically(dir / "default.pa", "new\n");
    EXPECT_TRUE(fs::is_symlink(dir / "default.pa"));
    EXPECT_EQ(readText(dir / "kept/default.pa"), "new\n");
    EXPECT_EQ(modeOf(dir / "kept/default.pa"), 0640u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "kept"))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";

    writeFileAtomically(dir / "fresh/new.conf", "x\n", 0600);
    EXPECT_EQ(modeOf(dir / "fresh/new.conf"), 0600u) << "a new file gets the mode asked for";
}

} // namespace
