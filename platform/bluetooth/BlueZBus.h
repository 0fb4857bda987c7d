#pragma once
// The connection to BlueZ, served by a thread of its own. Only that thread ever touches the
// connection and the objects made on it: other threads hand it work through run(), and whatever
// the work learns goes back to its owner by the owner's executor. Nothing else is shared.

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vvx::platform {

class NamedThread;

// What lives on the bus thread: the connection, proxies of BlueZ's objects, signal matches, our
// agent and the confirmations it waits to answer. Ends before the connection does.
struct BusSide {
    explicit BusSide(sdbus::IConnection& c) : connection(c) {}
    sdbus::IProxy& proxy(const std::string& path);

    sdbus::IConnection& connection;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies;
    std::vector<sdbus::Slot> matches;
    std::unique_ptr<sdbus::IObject> agent;
    bool agentRegistered = false;
    std::map<std::string, sdbus::Result<>> confirmations; // by device path
};

class BlueZBus {
  public:
    using Work = std::function<void(BusSide&)>;

    // Connects to the bus at address, or to the system bus when address is empty, on the loop's
    // thread. onFailure runs there, with the reason, when the bus can't be reached; work handed
    // in afterwards is dropped.
    BlueZBus(std::string address, std::function<void(const std::string&)> onFailure);
    // Ends the loop and waits for its thread; work not yet run is dropped.
    ~BlueZBus();
    BlueZBus(const BlueZBus&) = delete;
    BlueZBus& operator=(const BlueZBus&) = delete;

    // Any thread. Runs work on the loop's thread, in the order handed in.
    void run(Work work);

  private:
    struct Shared;
    static void serve(const std::shared_ptr<Shared>& shared, const std::string& address,
                      const std::function<void(const std::string&)>& onFailure);

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<NamedThread> thread_;
};

} // namespace vvx::platform
