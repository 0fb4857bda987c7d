#pragma once
// A pseudo-terminal standing in for a serial adapter: the code under test opens slavePath() as
// it would the adapter's device; the simulator on the other end reads and writes master().
// Both ends start raw, so no byte is echoed or translated before the port is configured.

#include <string>

namespace vvx::testing {

class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const noexcept { return master_; }
    const std::string& slavePath() const noexcept { return slavePath_; }
    // Closes the master end, as pulling the cable does: the slave side then reads a hang-up.
    void hangUp();

  private:
    int master_ = -1;
    int slave_ = -1; // held so the master does not see a hang-up before the port is opened
    std::string slavePath_;
};

// Writes all of bytes to a non-blocking descriptor, waiting while it is full.
void writeAll(int fd, const void* bytes, std::size_t size);

} // namespace vvx::testing
