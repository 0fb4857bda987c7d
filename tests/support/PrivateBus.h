#pragma once
// A private bus daemon for tests, with the services a test starts on it; everything ends with
// the object.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vvx::testing {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    // The environment that points a child at this bus as its session bus.
    std::map<std::string, std::string> environment() const;
    bool hasOwner(const std::string& name) const;

    // Starts a service and waits until it owns name; throws with the service's output when it
    // does not.
    void startService(const std::vector<std::string>& argv, const std::string& name);
    // Ends the daemon and its services at once, as a session's bus goes at logout.
    void end();

  private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> services_;
};

} // namespace vvx::testing
