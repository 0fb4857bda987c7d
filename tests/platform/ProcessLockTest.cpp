#include "platform/ProcessLock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {

// Whether a fresh process can take the lock (this one already may hold it).
bool anotherProcessTakes(const std::filesystem::path& path) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(vvx::platform::holdUntilExit(path) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lock outlives everything a process does on its way out, and only that.
TEST(ProcessLock, HeldUntilTheProcessHasEnded) {
    vvx::testing::TempDir dir;
    const auto path = dir / "app.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const char held = vvx::platform::holdUntilExit(path) ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(ready[1], &held, 1);
        ::pause(); // a process still busy quitting
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    EXPECT_FALSE(anotherProcessTakes(path)) << "held while the first one runs";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(anotherProcessTakes(path)) << "free once it has ended, however it ended";
    EXPECT_FALSE(vvx::platform::holdUntilExit(dir / "no/such/folder/app.lock"));
    ::close(ready[0]);
    ::close(ready[1]);
}

// A lock for a span of work excludes every other holder, in this process or another, until its
// holder lets it go.
TEST(ProcessLock, AFileLockExcludesOthersUntilItsHolderGoes) {
    using vvx::platform::FileLock;
    vvx::testing::TempDir dir;
    const auto path = dir / "work.lock";
    FileLock first;
    ASSERT_EQ(first.tryTake(path), FileLock::Attempt::taken);
    FileLock second;
    EXPECT_EQ(second.tryTake(path), FileLock::Attempt::busy) << "another holder in this process";
    EXPECT_FALSE(anotherProcessTakes(path));
    FileLock moved = std::move(first);
    EXPECT_EQ(second.tryTake(path), FileLock::Attempt::busy) << "a move keeps it held";
    moved = FileLock();
    EXPECT_EQ(second.tryTake(path), FileLock::Attempt::taken);
    EXPECT_EQ(FileLock().tryTake(dir / "no/such/folder/work.lock"), FileLock::Attempt::failed);
}

// Writers sharing a folder lock the folder itself and wait their turn; nothing is left in it.
TEST(ProcessLock, TakingAFolderWaitsForItsHolder) {
    using vvx::platform::FileLock;
    vvx::testing::TempDir dir;
    FileLock first;
    ASSERT_TRUE(first.take(dir.path()));
    EXPECT_TRUE(first.take(dir.path())) << "a holder taking again keeps what it holds";
    const auto othersMayTake = [&] {
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
        const bool may = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return may;
    };
    EXPECT_FALSE(othersMayTake());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        FileLock second;
        taken = second.take(dir.path());
    });
    // A waiter that didn't wait would have taken it by now on any machine but a stalled one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken) << "the second holder waits while the first holds the folder";
    first = FileLock();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(othersMayTake()) << "the second holder let it go in its turn";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no lock file left in the folder";
    errno = 0;
    EXPECT_FALSE(FileLock().take(dir / "missing"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
