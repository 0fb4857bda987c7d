#include "app/shell/views/SingleInstance.h"

#include "platform/Log.h"

#include <QLocalSocket>
#include <QStandardPaths>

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

} // namespace

bool SingleInstance::handOverToRunning() {
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(500)) return false;
    socket.write("reopen\n");
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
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
