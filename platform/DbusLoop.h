#pragma once
// A D-Bus connection with its own event-loop thread and the proxies that listen on it. The loop
// stops before the proxies and the connection go, so no handler runs into a freed proxy.

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <vector>

namespace vvx::platform {

struct DbusLoop {
    std::unique_ptr<sdbus::IConnection> connection;
    std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
    DbusLoop() = default;
    DbusLoop(const DbusLoop&) = delete;
    DbusLoop& operator=(const DbusLoop&) = delete;
    ~DbusLoop() {
        if (connection) connection->leaveEventLoop();
        proxies.clear();
    }
};

} // namespace vvx::platform
