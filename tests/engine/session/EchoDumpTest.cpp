#include "engine/session/EchoDump.h"

#include "platform/Log.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using vvx::engine::EchoDump;
namespace fs = std::filesystem;

namespace {

template <typename T> std::vector<T> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

} // namespace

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
    EXPECT_EQ(readAll<std::int32_t>(dir.path() / "run.blocks.f32"),
              (std::vector<std::int32_t>{3, 1, 1, 2}));
}

TEST(EchoDump, NoDumpWhenAFileCannotBeCreated) {
    vvx::testing::TempDir dir;
    EXPECT_FALSE(EchoDump::open((dir.path() / "missing-folder" / "run").string()));
    fs::create_directory(dir.path() / "run.ref.f32"); // a folder where the second file should go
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

// A file size limit makes the writes fail, as a full disk would.
TEST(EchoDump, WriteErrorIsLoggedAndEndsTheDump) {
    vvx::testing::TempDir dir;
    vvx::platform::LogCapture log;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        auto dump = EchoDump::open((dir.path() / "run").string());
        ASSERT_TRUE(dump);
        dump->append(std::vector<float>(64, 0.5f), std::vector<float>{}, std::vector<float>{});
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(log.contains("LiveProtection: echo dump write failed: "));
}

// Raw microphone audio: private to its owner, also where a wider file stood; never written
// into a device or a FIFO.
TEST(EchoDump, FilesArePrivateAndOnlyRegular) {
    vvx::testing::TempDir dir;
    const auto wide = dir.path() / "run.ref.f32";
    std::ofstream(wide) << "old";
    fs::permissions(wide, fs::perms::all);
    {
        const mode_t mask = ::umask(0);
        auto dump = EchoDump::open((dir.path() / "run").string());
        ::umask(mask);
        ASSERT_TRUE(dump);
    }
    for (const char* name : {"mic", "ref", "out", "blocks"}) {
        const auto path = dir.path() / ("run." + std::string(name) + ".f32");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
        EXPECT_EQ(fs::file_size(path), 0u) << name;
    }

    ASSERT_EQ(::mkfifo((dir.path() / "pipe.mic.f32").c_str(), 0600), 0);
    EXPECT_FALSE(EchoDump::open((dir.path() / "pipe").string()));
    fs::create_symlink("/dev/null", dir.path() / "null.mic.f32");
    EXPECT_FALSE(EchoDump::open((dir.path() / "null").string()));
}
