/*
 * Turns an open() errno on the stick's port into advice. Only EACCES and EBUSY count as refusals
 * that the user can fix, and each gets a log line plus a headline, a body and a terminal command
 * for the views. PortAccessNotice holds the latest refusal and logs only when the path or error
 * changes.
 */
#include "app/accessory/PortAccess.h"

#include "platform/Log.h"

#include <cerrno>

namespace vvx::accessory {

std::optional<PortRefusal> portRefusal(const std::string& path, int error) {
    if (error != EACCES && error != EBUSY) return std::nullopt;
    return PortRefusal{path, error};
}

// Any other error gives an empty string, which report takes to mean there is nothing to log.
std::string portAccessAdvice(const std::string& path, int error) {
    if (error == EACCES)
        return "Veilvox: no permission to open the stick at " + path +
               ". Install the stick's udev rule (" + kStickRuleFile +
               ") or add your user to the serial group (sudo usermod -aG dialout $USER), then "
               "log out and back in.";
    if (error == EBUSY)
        return "Veilvox: the stick at " + path +
               " is in use by another program. Close that program, then reconnect the stick.";
    return {};
}

// Pipes the rule through sudo tee into the rules directory, then reloads the rules and re-triggers
// udev.
std::string stickRuleInstallCommand() {
    return std::string("echo '") + kStickRule + "' | sudo tee /etc/udev/rules.d/" + kStickRuleFile +
           " && sudo udevadm control --reload-rules && sudo udevadm trigger";
}

PortAdvice portAdvice(const PortRefusal& refusal) {
    if (refusal.error == EACCES)
        return {"Veilvox isn\u2019t allowed to open the stick",
                "Your user can\u2019t open the stick\u2019s serial port, " + refusal.path +
                    ". Copy the command and run it in a terminal: it installs Veilvox\u2019s "
                    "rule for the stick (" +
                    kStickRuleFile +
                    "), which lets whoever is logged in at this computer use it. Then unplug "
                    "the stick and plug it in again. Or join the \u201cdialout\u201d group "
                    "(sudo usermod -aG dialout $USER), then log out and back in.",
                stickRuleInstallCommand()};
    // Every error other than EACCES gets this advice; refusals come from portRefusal, which makes
    // them only for EACCES and EBUSY.
    return {"Another program is using the stick",
            "Another program holds the stick\u2019s serial port, " + refusal.path +
                ": a serial terminal, a firmware tool or a modem manager. Close it, then unplug "
                "the stick and plug it in again. The command lists the programs that hold the "
                "port.",
            "fuser -v " + refusal.path};
}

// The refusal is replaced on every call, with nullopt for other errors. The log line is written
// only when the path or error differs from the last report, so two EBUSY reports on one path log
// once.
void PortAccessNotice::report(const std::string& path, int error) {
    refusal_ = portRefusal(path, error);
    if (path == lastPath_ && error == lastError_) return;
    lastPath_ = path;
    lastError_ = error;
    if (auto line = portAccessAdvice(path, error); !line.empty()) platform::logLine(line);
}

// Forgets the last cause, so the next refusal logs again.
void PortAccessNotice::clear() {
    lastPath_.clear();
    lastError_ = 0;
    refusal_.reset();
}

} // namespace vvx::accessory
