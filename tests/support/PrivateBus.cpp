#include "tests/support/PrivateBus.h"

#include "tests/support/WaitFor.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vvx::testing {

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Debian's interpreter, which has python3-dbus and python3-dbusmock, whatever else is first in
// PATH.
constexpr const char* kPython = "/usr/bin/python3";

} // namespace

PrivateBus::PrivateBus() {
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        std::map<std::string, std::string>{}, (dir_ / "address").string());
    if (!waitFor([&] { return readText(dir_ / "address").find('\n') != std::string::npos; }))
        throw std::runtime_error("the private bus did not start");
    const std::string printed = readText(dir_ / "address");
    address_ = printed.substr(0, printed.find('\n'));
}

std::map<std::string, std::string> PrivateBus::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

void PrivateBus::startMock(const std::string& templ, const std::string& name,
                           const std::string& parameters) {
    startService(
        {kPython, "-m", "dbusmock", "--session", "--template", templ, "--parameters", parameters},
        name, templ + ".log");
}

void PrivateBus::startScript(const std::string& script, const std::string& name,
                             const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kPython, script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    startService(argv, name, std::filesystem::path(script).stem().string() + ".log");
}

void PrivateBus::startService(std::vector<std::string> argv, const std::string& name,
                              const std::string& log) {
    services_.push_back(std::make_unique<ChildProcess>(argv, environment(), (dir_ / log).string()));
    if (!waitFor([&] { return !services_.back()->running() || hasOwner(name); }) || !hasOwner(name))
        throw std::runtime_error("the fake " + name + " did not start: " + readText(dir_ / log));
}

void PrivateBus::call(const std::string& name, const std::string& path, const std::string& method,
                      const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"dbus-send",      "--session", "--print-reply",
                                  "--dest=" + name, path,        method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = runCommand(argv, environment());
    if (result.status != 0) throw std::runtime_error(method + " failed: " + result.output);
}

void PrivateBus::setProperty(const std::string& name, const std::string& path,
                             const std::string& iface, const std::string& property,
                             const std::string& value) {
    call(name, path, "org.freedesktop.DBus.Properties.Set",
         {"string:" + iface, "string:" + property, "variant:" + value});
}

bool PrivateBus::hasOwner(const std::string& name) const {
    return runCommand({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                       "string:" + name},
                      environment())
               .output.find("boolean true") != std::string::npos;
}

} // namespace vvx::testing
