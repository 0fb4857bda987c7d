/*
 * Sets each flag when some argument equals its switch exactly, then takes the pane name from the
 * first argument that begins with "--settings".
 */
#include "app/shell/LaunchSwitches.h"

#include <algorithm>

namespace vvx::shell {

LaunchSwitches LaunchSwitches::parse(const std::vector<std::string>& arguments) {
    const auto has = [&](std::string_view name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    LaunchSwitches s;
    s.checkUpdates = has("--check-updates");
    s.open = has("--open");
    s.levels = has("--levels");
    s.protect = has("--protect");
    s.moveIcon = has("--move-icon");
    s.requiredUpdate = has("--required-update");
    s.setup = has("--setup");
    s.voiceCheck = has("--voice-check");
    for (const auto& argument : arguments) {
        if (argument.starts_with("--settings")) {
            // Dropping 11 characters removes "--settings=", so "--settings=audio" gives "audio"
            // and a bare "--settings" opens the window with an empty name.
            s.settings = argument.size() > 11 ? argument.substr(11) : std::string{};
            break;
        }
    }
    return s;
}

} // namespace vvx::shell
