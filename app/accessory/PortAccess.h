#pragma once
// What the user can do when the stick's serial port refuses them: not allowed to open it, or
// another program holds it. The views say it in words with a command to copy; the log says it
// once until the cause changes, since the port is retried every few seconds.

#include <optional>
#include <string>

namespace vvx::accessory {

// An open() of the stick's port that failed for a reason the user can fix.
struct PortRefusal {
    std::string path;
    int error = 0; // EACCES or EBUSY
    bool operator==(const PortRefusal&) const = default;
};

// The refusal for an open() failure the user can fix, or none for other errors.
std::optional<PortRefusal> portRefusal(const std::string& path, int error);

// The log line for an open() failure the user can fix, or empty for other errors.
std::string portAccessAdvice(const std::string& path, int error);

// What the views say about a refusal: a headline, what to do, and a command for a terminal.
struct PortAdvice {
    std::string headline;
    std::string body;
    std::string command;
};
PortAdvice portAdvice(const PortRefusal& refusal);

// The udev rule that lets whoever is logged in at the seat open the stick, as shipped in
// "60-veilvox-stick.rules", and the command that installs it.
inline constexpr const char* kStickRuleFile = "60-veilvox-stick.rules";
inline constexpr const char* kStickRule =
    "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
    "ATTRS{product}==\"M5stack\", TAG+=\"uaccess\"";
std::string stickRuleInstallCommand();

class PortAccessNotice {
  public:
    // Logs the advice when it is news; the refusal stays until the next report or clear().
    void report(const std::string& path, int error);
    // The port opened, or no stick is plugged in: a later refusal is news again.
    void clear();
    const std::optional<PortRefusal>& refusal() const { return refusal_; }

  private:
    std::string lastPath_;
    int lastError_ = 0;
    std::optional<PortRefusal> refusal_;
};

} // namespace vvx::accessory
