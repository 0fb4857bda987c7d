#pragma once
// A private D-Bus daemon for tests, with fake services on it: python3-dbusmock templates or a
// script of our own. Every wait is bounded; everything stops with the object.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vvx::testing {

class PrivateBus {
  public:
    PrivateBus(); // throws std::runtime_error when the daemon does not start
    const std::string& address() const { return address_; }
    // DBUS_SESSION_BUS_ADDRESS pointing at this bus.
    std::map<std::string, std::string> environment() const;

    // A python3-dbusmock template; returns once it owns name.
    void startMock(const std::string& templ, const std::string& name,
                   const std::string& parameters);
    // A python3 script of our own with its arguments; returns once it owns name.
    void startScript(const std::string& script, const std::string& name,
                     const std::vector<std::string>& arguments = {});

    // dbus-send with --print-reply; throws std::runtime_error when the call fails.
    void call(const std::string& name, const std::string& path, const std::string& method,
              const std::vector<std::string>& arguments = {});
    void setProperty(const std::string& name, const std::string& path, const std::string& iface,
                     const std::string& property, const std::string& value);

  private:
    void startService(std::vector<std::string> argv, const std::string& name,
                      const std::string& log);
    bool hasOwner(const std::string& name) const;

    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::vector<std::unique_ptr<ChildProcess>> services_;
};

} // namespace vvx::testing
