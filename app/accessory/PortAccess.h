#pragma once
// Says, in one log line, what the user can do when the stick's serial port refuses them: not in
// the serial group, or another program holds the port. Said once until the cause changes, since
// the port is retried every few seconds.

#include <string>

namespace vvx::accessory {

// The log line for an open() failure the user can fix, or empty for other errors.
std::string portAccessAdvice(const std::string& path, int error);

class PortAccessNotice {
  public:
    void report(const std::string& path, int error);
    // The port opened: a later refusal is news again.
    void clear();

  private:
    std::string lastPath_;
    int lastError_ = 0;
};

} // namespace vvx::accessory
