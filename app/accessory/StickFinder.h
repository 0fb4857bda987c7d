#pragma once
// Finding the stick's USB serial adapter (vendor 0x0403, product 0x6001, product name
// "M5stack"). The path found is the adapter's stable /dev/serial/by-id link when udev made one,
// so the link keeps its identity across re-plugging; tests put a finder that returns a
// pseudo-terminal here.

#include <optional>
#include <string>

namespace vvx::accessory {

class StickFinder {
  public:
    virtual ~StickFinder() = default;
    // The serial device path of the first attached stick, or none.
    virtual std::optional<std::string> find() = 0;
};

class UdevStickFinder final : public StickFinder {
  public:
    std::optional<std::string> find() override;
};

} // namespace vvx::accessory
