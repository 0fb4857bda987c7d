/*
 * Learns the desktop's colour scheme and motion preference from the freedesktop settings portal
 * over the session bus, never blocking. The constructor reads KDE's kdeglobals file synchronously
 * as the motion fallback, then asks the portal once and subscribes to its SettingChanged signal.
 * Each signal restarts a 50 ms single-shot timer, so a burst of changes leads to one read. A read
 * sends three asynchronous Read calls; each answer goes through set, which calls onChange only
 * when the scheme or the portal's motion value actually changed.
 */
#include "app/qtkit/DesktopLook.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <string_view>

namespace vvx::app {

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
// Portal replies that take longer than five seconds end as errors and are ignored.
constexpr int kReplyMs = 5000;

// Older portals wrap the value in a second variant.
QVariant unwrapped(QVariant value) {
    // Loops because the value may be wrapped more than once.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

bool kdeAnimationsOff() {
    const QString path =
        QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty()) return false;
    const QSettings kde(path, QSettings::IniFormat);
    bool ok = false;
    const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
    // A missing or non-numeric factor counts as animations on.
    return ok && factor == 0;
}

} // namespace

DesktopLook::DesktopLook(QObject* parent) : QObject(parent), kdeReducesMotion_(kdeAnimationsOff()) {
    reread_.setSingleShot(true);
    reread_.setInterval(50);
    connect(&reread_, &QTimer::timeout, this, [this] { read(); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is asked or watched: the scheme stays unknown and motion
    // follows the KDE file alone.
    if (!bus.isConnected()) return;
    bus.connect(kPortal, kPath, kSettings, QStringLiteral("SettingChanged"), &reread_,
                SLOT(start()));
    read();
}

DesktopLook& DesktopLook::shared() {
    // Looks among the application object's children first, so repeated calls return the same
    // object; the new one is parented to the application and deleted with it. A QCoreApplication
    // must already exist.
    for (QObject* child : QCoreApplication::instance()->children())
        if (auto* look = qobject_cast<DesktopLook*>(child)) return *look;
    return *new DesktopLook(QCoreApplication::instance());
}

bool DesktopLook::reduceMotion() const {
    // A set, non-empty variable wins: anything other than "0" means reduce motion; an empty value
    // falls through to the portal.
    if (const char* forced = std::getenv("VVX_REDUCE_MOTION"); forced && *forced)
        return std::string_view(forced) != "0";
    // A portal answer, once received, overrides the KDE file's value.
    return portalReduceMotion_.value_or(kdeReducesMotion_);
}

QColor DesktopLook::panelGlyphColour(Scheme scheme) {
    switch (scheme) {
    case Scheme::dark:
        return QColor::fromRgbF(1, 1, 1, 0.92f);
    case Scheme::light:
        return QColor::fromRgbF(0, 0, 0, 0.85f);
    case Scheme::unknown:
        break;
    }
    return QGuiApplication::palette().windowText().color();
}

DesktopLook::Scheme DesktopLook::schemeOf(const QVariant& value) {
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return Scheme::unknown;
    // Only 1 and 2 name a scheme; 0, other numbers and non-numbers are unknown.
    return scheme == 1 ? Scheme::dark : scheme == 2 ? Scheme::light : Scheme::unknown;
}

void DesktopLook::read() {
    // The three answers arrive in any order; each passes the other half unchanged, and the GNOME
    // and KDE answers both write motion, so whichever arrives last decides it.
    ask(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
        [this](const QVariant& value) { set(schemeOf(value), portalReduceMotion_); });
    ask(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
        [this](const QVariant& value) { set(scheme_, !value.toBool()); });
    ask(QStringLiteral("org.kde.kdeglobals.KDE"), QStringLiteral("AnimationDurationFactor"),
        [this](const QVariant& value) { set(scheme_, value.toDouble() == 0); });
}

void DesktopLook::ask(const QString& group, const QString& key,
                      std::function<void(const QVariant&)> handle) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortal, kPath, kSettings, QStringLiteral("Read"));
    call << group << key;
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReplyMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [handle = std::move(handle)](QDBusPendingCallWatcher* finished) {
                // Deleted later because it is still emitting this signal.
                finished->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // A portal without that setting answers with an error: it says nothing.
                if (!reply.isError()) handle(unwrapped(reply.value().variant()));
            });
}

void DesktopLook::set(Scheme scheme, std::optional<bool> reduceMotion) {
    // Identical values leave onChange uncalled, so a repeated read with no change causes no
    // redraw.
    if (scheme == scheme_ && reduceMotion == portalReduceMotion_) return;
    scheme_ = scheme;
    portalReduceMotion_ = reduceMotion;
    if (onChange) onChange();
}

} // namespace vvx::app
