/*
 * Tracks whether the StatusNotifier watcher on the session bus reports a registered host. The
 * constructor takes one blocking answer; after that, the watcher's name appearing and its host
 * signals restart a 100 ms single-shot timer whose timeout sends an asynchronous property read.
 * The name disappearing sets false directly. set() stores each answer and calls onChange only when
 * the value actually flips.
 */
#include "app/shell/views/StatusNotifierHosts.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vvx::app {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kProperty = QStringLiteral("IsStatusNotifierHostRegistered");

} // namespace

// present_ starts from a blocking read, so hostPresent() is right before any signal arrives.
StatusNotifierHosts::StatusNotifierHosts()
    : names_(kWatcher, QDBusConnection::sessionBus(),
             QDBusServiceWatcher::WatchForRegistration |
                 QDBusServiceWatcher::WatchForUnregistration),
      present_(hostRunningNow()) {
    reread_.setSingleShot(true);
    // Restarting a running single-shot timer pushes its timeout back; three signals 50 ms apart
    // give one read 100 ms after the last.
    reread_.setInterval(100);
    connect(&reread_, &QTimer::timeout, this, [this] { read(); });
    // With the watcher gone there is nothing to ask, so the answer is false at once, without a
    // read.
    connect(&names_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set(false); });
    connect(&names_, &QDBusServiceWatcher::serviceRegistered, &reread_,
            qOverload<>(&QTimer::start));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // These are the watcher's own signals, not name changes; they use the string-based connect
    // because QDBusConnection::connect takes a receiver and slot.
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcher, kPath, kWatcher, QString::fromLatin1(signal), &reread_,
                    SLOT(start()));
}

bool StatusNotifierHosts::hostRunningNow() {
    const auto* bus = QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered(kWatcher)) return false;
    QDBusInterface proxy(kWatcher, kPath, kWatcher);
    return proxy.property("IsStatusNotifierHostRegistered").toBool();
}

// A Properties.Get call by hand, sent with asyncCall so the main thread never waits on the bus.
void StatusNotifierHosts::read() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcher, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcher << kProperty;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // A failed call or a non-boolean value both count as no host.
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                set(!reply.isError() && reply.value().variant().toBool());
            });
}

void StatusNotifierHosts::set(bool present) {
    if (present == present_) return;
    present_ = present;
    if (onChange) onChange();
}

} // namespace vvx::app
