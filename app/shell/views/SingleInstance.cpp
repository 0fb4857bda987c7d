#include "app/shell/views/SingleInstance.h"

#include "platform/Log.h"
#include "platform/ProcessLock.h"
#include "platform/settings/FileSettingsStore.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vvx::app {

namespace {

// The instance folder: the one configuration that instances must not share, which holds the
// lock, and the socket where there is no runtime folder.
std::filesystem::path instanceFolder() {
    return platform::FileSettingsStore::defaultPath().parent_path();
}

// The user's runtime folder is private to the user and to the login session; without one the
// socket sits in the configuration folder, never in the temporary folder that everyone shares.
QString socketName() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString::fromStdString((instanceFolder() / "instance.sock").string());
    return runtime + QStringLiteral("/veilvox.sock");
}

// Two instances with different runtime folders (a second login, a sandbox) would still share
// the settings: the lock goes with the configuration.
std::string lockPath() {
    std::error_code ignored;
    std::filesystem::create_directories(instanceFolder(), ignored);
    return (instanceFolder() / "instance.lock").string();
}

// Long enough for an instance to finish quitting or to start listening.
constexpr auto kWaitForOther = std::chrono::seconds(10);
// A later launch sends one short line at once; anything else is no launch of ours.
constexpr qint64 kMaxLine = 64;
constexpr int kIdleMilliseconds = 5000;

bool sendReopen() {
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(500)) return false;
    socket.write("reopen\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

// Reads "reopen" lines from one later launch; a peer that sends a line too long, or stays
// without a reason, is dropped so that it can't hold the main thread or a connection.
void serve(QLocalSocket* socket, const std::function<void()>& onReopen) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->setReadBufferSize(kMaxLine + 1);
    QTimer::singleShot(kIdleMilliseconds, socket, [socket] { socket->abort(); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onReopen] {
        while (socket->canReadLine())
            if (socket->readLine(kMaxLine + 1).trimmed() == "reopen") onReopen();
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
    });
}

} // namespace

bool SingleInstance::handOverToRunning() {
    const std::string lock = lockPath();
    const auto deadline = std::chrono::steady_clock::now() + kWaitForOther;
    for (;;) {
        if (sendReopen()) return true;
        if (platform::holdUntilExit(lock)) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            platform::logLine("Veilvox: another Veilvox holds " + lock +
                              " but does not answer; this launch ends");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

SingleInstance::SingleInstance(std::function<void()> onReopen)
    : server_(std::make_unique<QLocalServer>()) {
    // Only this user may connect; a socket left by a crashed run is replaced.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketName())) {
        QLocalServer::removeServer(socketName());
        if (!server_->listen(socketName()))
            platform::logLine("Veilvox: can't listen for later launches: " +
                              server_->errorString().toStdString());
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [server = server_.get(), onReopen = std::move(onReopen)] {
                         while (QLocalSocket* socket = server->nextPendingConnection())
                             serve(socket, onReopen);
                     });
}

SingleInstance::~SingleInstance() = default;

} // namespace vvx::app
