/*
 * Publishes a task-bar progress bar over the session bus. The constructor registers this object at
 * kPath. setProgress rounds and stores the value and sends an Update signal only on change.
 * handleMessage answers Query with the same uri and properties. Both paths build their payload
 * through properties().
 */
#include "app/shell/views/LauncherEntry.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <cmath>

namespace vvx::app {

LauncherEntry::LauncherEntry(const QString& desktopId)
    : uri_(QStringLiteral("application://") + desktopId + QStringLiteral(".desktop")) {
    // If registration fails, send() returns early, so the entry keeps working without ever
    // touching the bus.
    registered_ =
        QDBusConnection::sessionBus().registerVirtualObject(QString::fromLatin1(kPath), this);
    if (!registered_)
        platform::logLine("Veilvox: the task-bar entry's launcher interface is not on the bus: " +
                          QDBusConnection::sessionBus().lastError().message().toStdString());
}

LauncherEntry::~LauncherEntry() {
    // The bar is hidden before the object leaves the bus, so listeners get a final Update that
    // removes it.
    setProgress(std::nullopt);
    if (registered_) QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(kPath));
}

void LauncherEntry::setProgress(std::optional<double> progress) {
    std::optional<int> hundredths;
    // Example: 0.424 and 0.4249 both round to 42, so the second call sends nothing. A value of 1.7
    // clamps to 100.
    if (progress) hundredths = static_cast<int>(std::lround(std::clamp(*progress, 0.0, 1.0) * 100));
    if (hundredths == hundredths_) return;
    hundredths_ = hundredths;
    if (hundredths) lastShown_ = *hundredths;
    send();
}

QVariantMap LauncherEntry::properties() const {
    // While the bar is hidden, progress still carries the last shown fraction, which is 0.5 before
    // any has been shown.
    return {{QStringLiteral("progress"), hundredths_.value_or(lastShown_) / 100.0},
            {QStringLiteral("progress-visible"), hundredths_.has_value()}};
}

void LauncherEntry::send() {
    if (!registered_) return;
    QDBusMessage update = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Update"));
    update << uri_ << properties();
    QDBusConnection::sessionBus().send(update);
}

QString LauncherEntry::introspect(const QString&) const {
    return QStringLiteral(R"(<interface name="com.canonical.Unity.LauncherEntry">
  <signal name="Update">
    <arg name="app_uri" type="s"/>
    <arg name="properties" type="a{sv}"/>
  </signal>
  <method name="Query">
    <arg name="app_uri" type="s" direction="out"/>
    <arg name="properties" type="a{sv}" direction="out"/>
  </method>
</interface>
)");
}

// Returning false leaves any other message to the connection's other handling.
bool LauncherEntry::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // A call may leave out the interface.
    if (message.type() != QDBusMessage::MethodCallMessage ||
        (!message.interface().isEmpty() && message.interface() != QLatin1String(kInterface)) ||
        message.member() != QStringLiteral("Query"))
        return false;
    QDBusMessage reply = message.createReply();
    reply << uri_ << properties();
    connection.send(reply);
    return true;
}

} // namespace vvx::app
