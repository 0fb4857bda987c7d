#pragma once
// The shell's launch switches, read once from the whole argument list (program path included).
// A switch counts when an argument equals it exactly; the settings switch is the first argument
// that begins with "--settings", whose first 11 characters are dropped to name the pane.

#include <optional>
#include <string>
#include <vector>

namespace vvx::shell {

struct LaunchSwitches {
    bool checkUpdates = false;
    bool open = false;
    bool levels = false;
    bool protect = false;
    bool moveIcon = false;
    bool requiredUpdate = false;
    bool setup = false;
    bool voiceCheck = false;
    // Present when the settings window opens at launch; holds the pane's raw name (maybe empty).
    std::optional<std::string> settings;

    static LaunchSwitches parse(const std::vector<std::string>& arguments);
    bool operator==(const LaunchSwitches&) const = default;
};

} // namespace vvx::shell
