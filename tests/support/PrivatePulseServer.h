#pragma once
// A PulseAudio server of the test's own, in a private runtime folder, with the devices of
// private-pulse.pa: "Veilvox_Feed" (null sink), "Veilvox_Mic" (remap source on its monitor),
// "Speakers" (null sink, the default output) and "Microphone" (a pipe source, the default
// input, 48 kHz mono float32). Works for ordinary users and for root; needs no running server.

#include "tests/support/ChildProcess.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vvx::testing {

class PrivatePulseServer {
  public:
    static constexpr double micRate = 48000;

    // Starts the server and waits, bounded, until clients can connect. Throws
    // std::runtime_error with the server's log when it does not come up.
    PrivatePulseServer();
    ~PrivatePulseServer(); // stops the server and removes its folder
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // The libpulse server string ("unix:/…/native") for clients of this server only.
    const std::string& address() const { return address_; }
    // PULSE_SERVER and the private folders, for command-line clients (pactl, parec, pacat).
    std::map<std::string, std::string> clientEnvironment() const;
    // pactl against this server; throws when it fails.
    std::string pactl(const std::vector<std::string>& args) const;

    // Writes samples into the microphone's pipe (blocking until the server took them).
    void writeMicrophone(const std::vector<float>& samples);

    // Ends the server at once (SIGKILL), as a crash would.
    void kill();
    // Starts it again on the same address with the same devices, as after an update or a
    // crash; throws as the constructor does.
    void restart();
    std::string log() const;
    // The server process id, -1 when none was started.
    int pid() const;

  private:
    void launch();

    std::string dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    int micFd_ = -1;
};

} // namespace vvx::testing
