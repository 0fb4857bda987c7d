/*
 * Runs a session dbus-daemon for a test. The daemon prints its address into a file in the object's
 * temporary folder, and the constructor waits for that line. Services are started as child
 * processes whose environment points at that address. startService treats a service as up only
 * once dbus-send reports that its name has an owner. end(), which the destructor also runs,
 * destroys the services before the daemon.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/WaitFor.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vvx::testing {

namespace {

// Gives an empty string while the file cannot be opened or is empty, so the wait below simply
// keeps polling until the daemon has written it.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

PrivateBus::PrivateBus() {
    // The address is then read from dir_/address, the file named as the child's third argument.
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        std::map<std::string, std::string>{}, (dir_ / "address").string());
    // Waits for the newline, not just for some text, so a partly written address is never taken.
    if (!waitFor([&] { return readText(dir_ / "address").find('\n') != std::string::npos; }))
        throw std::runtime_error("the private bus did not start");
    const std::string printed = readText(dir_ / "address");
    // Keeps the first line without its newline: "unix:path=…\n" becomes "unix:path=…".
    address_ = printed.substr(0, printed.find('\n'));
}

PrivateBus::~PrivateBus() {
    // Services first, while their bus is still there to say goodbye on.
    end();
}

void PrivateBus::end() {
    // Clearing the vector destroys every service's ChildProcess before the daemon's. A second call
    // finds nothing left and does nothing.
    services_.clear();
    daemon_.reset();
}

std::map<std::string, std::string> PrivateBus::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

bool PrivateBus::hasOwner(const std::string& name) const {
    // True only when dbus-send prints "boolean true"; a failed command or an unreachable bus reads
    // as false.
    return runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                       "string:" + name},
                      environment())
               .output.find("boolean true") != std::string::npos;
}

void PrivateBus::startService(const std::vector<std::string>& argv, const std::string& name) {
    // Each service logs to a file numbered by its position: the first goes to service-0.log, the
    // next to service-1.log.
    const auto log = (dir_ / ("service-" + std::to_string(services_.size()) + ".log")).string();
    services_.push_back(std::make_unique<ChildProcess>(argv, environment(), log));
    // Stops waiting as soon as the service exits. The second hasOwner tells that case, and a
    // timed-out wait, apart from success, and the throw carries the service's log.
    if (!waitFor([&] { return !services_.back()->running() || hasOwner(name); }) || !hasOwner(name))
        throw std::runtime_error("the service " + name + " did not start: " + readText(log));
}

} // namespace vvx::testing
