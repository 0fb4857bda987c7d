/*
 * A non-empty VVX_REDUCE_MOTION decides alone: any value but "0" means reduce. Otherwise KDE's
 * kdeglobals is read first, then GNOME's gsettings. A missing tool, file or value counts as not
 * reducing.
 */
#include "app/qtkit/ReduceMotion.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>
#include <string_view>

namespace vvx::app {

namespace {

bool gnomeAnimationsOff() {
    if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty()) return false;
    QProcess gsettings;
    gsettings.start(QStringLiteral("gsettings"),
                    {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                     QStringLiteral("enable-animations")});
    // Waits at most 300 ms so that a stuck gsettings can't stall the caller. On a timeout the
    // process is killed and briefly waited for, and the answer is no.
    if (!gsettings.waitForFinished(300)) {
        gsettings.kill();
        gsettings.waitForFinished(100);
        return false;
    }
    // The output carries a trailing newline, which is why it is trimmed before the comparison.
    return gsettings.readAllStandardOutput().trimmed() == "false";
}

bool kdeAnimationsOff() {
    const QString path =
        QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty()) return false;
    const QSettings kde(path, QSettings::IniFormat);
    bool ok = false;
    const double factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
    // Only a factor that parses and equals exactly 0 counts. A missing or unreadable value gives
    // false.
    return ok && factor == 0;
}

} // namespace

bool desktopReducesMotion() {
    if (const char* forced = std::getenv("VVX_REDUCE_MOTION"); forced && *forced)
        return std::string_view(forced) != "0";
    return kdeAnimationsOff() || gnomeAnimationsOff();
}

} // namespace vvx::app
