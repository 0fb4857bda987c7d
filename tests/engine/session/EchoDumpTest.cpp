/*
 * Tests EchoDump, which writes the microphone, reference and output samples of each appended block
 * to three float files and the block lengths to a fourth, all named from one prefix. Each test
 * reads the files back with readAll only after the dump's scope has ended, so they are closed by
 * then.
 */
#include "engine/session/EchoDump.h"

#include "platform/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using vvx::engine::EchoDump;
namespace fs = std::filesystem;

namespace {

// Reads a whole file as T values and drops a partial last element; a missing or empty file gives
// an empty vector, and memcpy is skipped for it.
template <typename T> std::vector<T> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

} // namespace

// append takes the microphone, reference and output blocks in that order, and any of them may be
// empty.
TEST(EchoDump, WritesTheFourFilesInStep) {
    vvx::testing::TempDir dir;
    const auto prefix = (dir.path() / "run").string();
    {
        auto dump = EchoDump::open(prefix);
        ASSERT_TRUE(dump);
        EXPECT_TRUE(
            dump->append(std::vector<float>{1, 2, 3}, std::vector<float>{4}, std::vector<float>{}));
        EXPECT_TRUE(dump->append(std::vector<float>{5}, std::vector<float>{6, 7},
                                 std::vector<float>{8, 9}));
    }
    EXPECT_EQ(readAll<float>(dir.path() / "run.mic.f32"), (std::vector<float>{1, 2, 3, 5}));
    EXPECT_EQ(readAll<float>(dir.path() / "run.ref.f32"), (std::vector<float>{4, 6, 7}));
    EXPECT_EQ(readAll<float>(dir.path() / "run.out.f32"), (std::vector<float>{8, 9}));
    // The blocks file holds two int32 counts per append, microphone length then reference length:
    // {3, 1}, then {1, 2}. Output lengths are not recorded.
    EXPECT_EQ(readAll<std::int32_t>(dir.path() / "run.blocks.f32"),
              (std::vector<std::int32_t>{3, 1, 1, 2}));
}

TEST(EchoDump, NoDumpWhenAFileCannotBeCreated) {
    vvx::testing::TempDir dir;
    // A prefix inside a folder that does not exist cannot be opened.
    EXPECT_FALSE(EchoDump::open((dir.path() / "missing-folder" / "run").string()));
    fs::create_directory(dir.path() / "run.ref.f32"); // a folder where the second file should go
    // The reference file cannot be created, so open fails as a whole, and the output file after it
    // is never made.
    EXPECT_FALSE(EchoDump::open((dir.path() / "run").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "run.out.f32"));
}

TEST(EchoDump, BlockThatDoesNotFitIsDroppedWhole) {
    vvx::testing::TempDir dir;
    {
        auto dump = EchoDump::open((dir.path() / "run").string());
        ASSERT_TRUE(dump);
        EXPECT_FALSE(
            dump->append(std::vector<float>(1 << 18), std::vector<float>{1}, std::vector<float>{}));
        EXPECT_EQ(dump->droppedBlocks(), 1);
    }
    EXPECT_TRUE(readAll<float>(dir.path() / "run.ref.f32").empty());
    EXPECT_TRUE(readAll<float>(dir.path() / "run.blocks.f32").empty());
}

TEST(EchoDump, WriteErrorIsLoggedAndEndsTheDump) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    vvx::testing::TempDir dir;
    // Every write to the microphone file now fails because the device is full.
    fs::create_symlink("/dev/full", dir.path() / "run.mic.f32");
    vvx::platform::LogCapture log;
    {
        auto dump = EchoDump::open((dir.path() / "run").string());
        ASSERT_TRUE(dump);
        dump->append(std::vector<float>(64, 0.5f), std::vector<float>{}, std::vector<float>{});
    }
    // The failure is logged by the time the dump is destroyed, with this prefix followed by the
    // error.
    EXPECT_TRUE(log.contains("LiveProtection: echo dump write failed: "));
}
