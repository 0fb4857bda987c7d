#include "app/shell/views/SingleInstance.h"

#include "platform/Log.h"
#include "platform/ProcessLock.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <chrono>
#include <thread>

#include <unistd.h>

namespace vvx::app {

namespace {

// The user's runtime folder is private to the user and to the login session; the temporary
// folder is shared by everyone and outlives the session.
QString socketName() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return QStringLiteral("veilvox-%1").arg(::getuid());
    return runtime + QStringLiteral("/veilvox.sock");
}

std::string lockPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QStringLiteral("%1/veilvox-%2.lock")
            .arg(QDir::tempPath())
            .arg(::getuid())
            .toStdString();
    return (runtime + QStringLiteral("/veilvox.lock")).toStdString();
}

// Long enough for an instance to finish quitting or to start listening.
constexpr auto kWaitForOther = std::chrono::seconds(10);

bool sendReopen() {
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(500)) return false;
    socket.write("reopen\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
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
                         while (QLocalSocket* socket = server->nextPendingConnection()) {
                             QObject::connect(socket, &QLocalSocket::disconnected, socket,
                                              &QObject::deleteLater);
                             QObject::connect(socket, &QLocalSocket::readyRead, socket,
                                              [socket, onReopen] {
                                                  while (socket->canReadLine())
                                                      if (socket->readLine().trimmed() == "reopen")
                                                          onReopen();
                                              });
                         }
                     });
}

SingleInstance::~SingleInstance() = default;

} // namespace vvx::app
