#pragma once
// The serial adapter's DTR and RTS lines, which restart the stick into its ROM loader or its
// application. A pseudo-terminal has no modem lines, so tests put a recorder here.

namespace vvx::accessory {

class ModemLines {
  public:
    static constexpr int kDTR = 0x002; // TIOCM_DTR
    static constexpr int kRTS = 0x004; // TIOCM_RTS

    virtual ~ModemLines() = default;
    // Raises the given lines, leaving the others; false when the port refused.
    virtual bool raise(int fd, int lines) = 0;
    // Sets exactly the given lines; false when the port refused.
    virtual bool set(int fd, int lines) = 0;
};

// The real lines of a serial port, through the modem-control requests.
class TtyModemLines final : public ModemLines {
  public:
    bool raise(int fd, int lines) override;
    bool set(int fd, int lines) override;
};

} // namespace vvx::accessory
