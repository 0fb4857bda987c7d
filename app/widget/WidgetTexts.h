#pragma once
// The popover's own words: tooltips and accessibility texts of the stream row, the level
// descriptions, and the way a microphone's name is shortened in the footer.

#include "app/control/ProtectionLevel.h"

#include <optional>
#include <string>
#include <string_view>

namespace vvx::ui {

// "Studio Microphone" shows as "Studio"; a name that is only the suffix stays whole.
std::string sourceDisplayName(std::string_view name);

std::string micEndHelp(const std::optional<std::string>& activeInput);
std::string virtualMicEndHelp(bool protecting);

struct LockState {
    bool wantsProtection = false;
    bool canProtect = false;
    bool updateRequired = false;
    std::string statusTitle;
    std::optional<std::string> statusDetail;
    // The lock answers the pointer: a wish to protect, protection possible, or an update due.
    bool interactive() const { return wantsProtection || canProtect || updateRequired; }
};
std::string lockHelp(const LockState& state);
inline constexpr const char* kLockLabel = "Veilvox";
std::string_view lockValue(bool wantsProtection);
std::string_view lockHint(bool wantsProtection);

std::string_view levelDescription(control::ProtectionLevel level);
std::string levelCaptionHelp(control::ProtectionLevel level);
std::string levelIconHelp(control::ProtectionLevel level);

} // namespace vvx::ui
