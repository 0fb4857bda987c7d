/*
 * Routes Qt's messages to our log: simplified() folds every run of whitespace into one space, so a
 * message spanning many lines becomes one "Qt: " line; a message left empty is dropped.
 */
#include "app/qtkit/QtLog.h"

#include "platform/Log.h"

#include <QString>
#include <QtGlobal>

namespace vvx::app {
namespace {

void qtMessageToLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    const QString line = message.simplified();
    if (!line.isEmpty()) platform::logLine("Qt: " + line.toStdString());
}

} // namespace

void sendQtMessagesToLog() {
    qInstallMessageHandler(qtMessageToLog);
}

} // namespace vvx::app
