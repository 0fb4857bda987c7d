/*
 * Starts the mock BlueZ script as a service on a private bus and waits until it owns org.bluez. It
 * then opens its own connection to that bus and a proxy on /test. Tests drive the simulated stick
 * through this proxy and read back what it recorded. Each method is one blocking call on the
 * kControl interface. The members are built in declaration order, so the bus, and the service's
 * ownership of its name, exist before the connection and the proxy are made.
 */
#include "tests/support/MockBlueZ.h"

#include <algorithm>

namespace vvx::testing {

namespace {
constexpr const char* kControl = "app.veilvox.test.Stick";
}

MockBlueZ::MockBlueZ(const std::vector<std::string>& options) {
    // The script path comes from the VVX_MOCK_BLUEZ build definition, and the private bus address
    // makes the script join this bus; the test's options follow unchanged.
    std::vector<std::string> argv{"/usr/bin/python3", VVX_MOCK_BLUEZ, "--address", bus_.address()};
    argv.insert(argv.end(), options.begin(), options.end());
    bus_.startService(argv, "org.bluez");
    // Connects by address rather than through the environment's session bus, so the calls reach
    // only the service started above.
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus_.address());
    control_ = sdbus::createProxy(*connection_, "org.bluez", "/test");
}

void MockBlueZ::sendStatus(const Bytes& payload) {
    control_->callMethod("SendStatus").onInterface(kControl).withArguments(payload);
}

void MockBlueZ::sendAudio(const Bytes& payload) {
    control_->callMethod("SendAudio").onInterface(kControl).withArguments(payload);
}

// Copies each reply struct into a plain pair, so callers never handle sdbus types.
std::vector<std::pair<std::uint8_t, MockBlueZ::Bytes>> MockBlueZ::received() {
    std::vector<sdbus::Struct<std::uint8_t, Bytes>> frames;
    control_->callMethod("Received").onInterface(kControl).storeResultsTo(frames);
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    for (const auto& frame : frames)
        out.emplace_back(frame.get<0>(), frame.get<1>());
    return out;
}

std::vector<std::string> MockBlueZ::events() {
    std::vector<std::string> out;
    control_->callMethod("Events").onInterface(kControl).storeResultsTo(out);
    return out;
}

// Fetches the whole event list on every call and counts exact matches: events {"Connect", "Pair",
// "Connect"} with event "Connect" give 2.
std::size_t MockBlueZ::count(const std::string& event) {
    const auto all = events();
    return static_cast<std::size_t>(std::ranges::count(all, event));
}

std::uint32_t MockBlueZ::passkey() {
    std::uint32_t value = 0;
    control_->callMethod("Passkey").onInterface(kControl).storeResultsTo(value);
    return value;
}

} // namespace vvx::testing
