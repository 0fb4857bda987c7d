#pragma once
// The native object the set-up page talks to, published on the page's web channel as "vvx":
// the page posts {action, ...} objects to it, and it hands each on as JSON text.

#include <QJsonValue>
#include <QObject>

#include <functional>
#include <string>

namespace vvx::setup {

class SetupBridge final : public QObject {
    Q_OBJECT
  public:
    explicit SetupBridge(std::function<void(const std::string&)> onMessage,
                         QObject* parent = nullptr);

  public slots:
    // Anything the page sends arrives here; what is not an object reaches the handler as
    // such, and the handler ignores it.
    void post(const QJsonValue& message);

  private:
    std::function<void(const std::string&)> onMessage_;
};

} // namespace vvx::setup
