#pragma once
// A D-Bus connection with its own event-loop thread and the proxies that listen on it. The loop
// stops before the proxies and the connection go, so no handler runs into a freed proxy.

#include <sdbus-c++/sdbus-c++.h>

#include <memory>
#include <string>
#include <vector>

namespace vvx::platform {

class NamedThread;

struct DbusLoop {
    std::unique_ptr<sdbus::IConnection> connection;
    std::vector<std::unique_ptr<sdbus::IProxy>> proxies;
    DbusLoop();
    DbusLoop(const DbusLoop&) = delete;
    DbusLoop& operator=(const DbusLoop&) = delete;
    ~DbusLoop();

    // Runs the connection's loop on a thread of its own. A bus that goes away (a session ending,
    // its daemon restarted) ends the loop with one log line naming what it followed; the
    // library's own loop thread would take the whole process down with it.
    void start(const std::string& following);

  private:
    std::unique_ptr<NamedThread> thread_;
};

} // namespace vvx::platform
