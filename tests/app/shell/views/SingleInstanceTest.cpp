// The single-instance lock and socket under launches that aren't ours: the lock belongs to the
// configuration folder whatever the runtime folder, and a peer that sends an endless line or
// nothing at all is dropped instead of holding the main thread or its connection.
#include "app/shell/views/SingleInstance.h"

#include "tests/support/OffscreenApplication.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace vvx::app {
namespace {

// Runs the event loop until the condition holds or the deadline passes; whether it held.
template <class Condition> bool processUntil(Condition condition, int milliseconds = 30000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureOffscreenApplication(); }

    testing::TempDir dir;
    void useFolders(const char* runtime) {
        const auto folder = dir / runtime;
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    QString socketPath() const {
        return QString::fromStdString((dir / "run-a" / "veilvox.sock").string());
    }
};

// The process keeps the lock it takes, so the test that takes it runs alone in its process.
TEST_F(SingleInstanceTest, TheLockBelongsToTheConfigurationNotTheRuntimeFolder) {
    useFolders("run-a");
    ASSERT_FALSE(SingleInstance::handOverToRunning()) << "the first launch is the instance";
    EXPECT_TRUE(std::filesystem::exists(dir / "config/veilvox/instance.lock"));
    useFolders("run-b");
    EXPECT_TRUE(SingleInstance::handOverToRunning())
        << "another runtime folder on the same configuration is still a second instance";
}

TEST_F(SingleInstanceTest, PeersThatAreNoLaunchOfOursAreDropped) {
    useFolders("run-a");
    int reopened = 0;
    SingleInstance instance([&] { ++reopened; });

    QLocalSocket launch;
    launch.connectToServer(socketPath());
    ASSERT_TRUE(launch.waitForConnected(10000)) << launch.errorString().toStdString();
    launch.write("reopen\n");
    ASSERT_TRUE(processUntil([&] { return reopened == 1; })) << "a launch's reopen arrives";

    QLocalSocket endless;
    endless.connectToServer(socketPath());
    ASSERT_TRUE(endless.waitForConnected(10000));
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 16 && endless.state() == QLocalSocket::ConnectedState; ++i) {
        endless.write(chunk);
        processUntil([&] { return endless.bytesToWrite() == 0; }, 200);
    }
    EXPECT_TRUE(processUntil([&] { return endless.state() == QLocalSocket::UnconnectedState; }))
        << "a line longer than any launch sends ends its connection";

    QLocalSocket silent;
    silent.connectToServer(socketPath());
    ASSERT_TRUE(silent.waitForConnected(10000));
    EXPECT_TRUE(processUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }))
        << "a peer that says nothing is let go";
    EXPECT_EQ(reopened, 1);
}

} // namespace
} // namespace vvx::app
