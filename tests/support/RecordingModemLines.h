#pragma once
// Modem lines for a pseudo-terminal, which has none: records every change in order, can refuse
// them, and tells a listener (a simulated chip that restarts on the lines).

#include "app/accessory/ModemLines.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vvx::testing {

class RecordingModemLines final : public accessory::ModemLines {
  public:
    bool raise(int fd, int lines) override;
    bool set(int fd, int lines) override;

    // "raise DTR|RTS", "set RTS", "set none" ... in order.
    std::vector<std::string> changes() const;
    void clear();
    void refuse(bool refuse);
    std::function<void(int lines)> onSet;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> changes_;
    bool refuse_ = false;
};

std::string describeLines(int lines);

} // namespace vvx::testing
