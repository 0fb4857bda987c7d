/*
 * Receives whatever the page posts over the web channel and passes it to onMessage_ as compact
 * JSON text. Objects and arrays are serialized, and any other value becomes "null".
 */
#include "app/setup/views/SetupBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vvx::setup {

SetupBridge::SetupBridge(std::function<void(const std::string&)> onMessage, QObject* parent)
    : QObject(parent), onMessage_(std::move(onMessage)) {}

void SetupBridge::post(const QJsonValue& message) {
    QByteArray text;
    if (message.isObject())
        text = QJsonDocument(message.toObject()).toJson(QJsonDocument::Compact);
    else if (message.isArray())
        text = QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact);
    else
        text = "null";
    onMessage_(text.toStdString());
}

} // namespace vvx::setup
