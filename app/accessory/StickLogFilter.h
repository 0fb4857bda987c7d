#pragma once
// Which of the stick's own log lines reach the system log: only those about the button,
// pairing, resets and the Mac connecting, from the firmware's "vvx:" and "secure:" sources.

#include <optional>
#include <string>
#include <string_view>

namespace vvx::accessory {

// The line to relay, without ANSI colour sequences and trimmed, or none to drop it.
std::optional<std::string> relayedStickLine(std::string_view line);

// Relays line to the system log as "Veilvox: stick: ..." when the filter passes it.
void logStickLine(std::string_view line);

} // namespace vvx::accessory
