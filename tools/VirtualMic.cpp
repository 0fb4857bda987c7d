// Installs, removes or reports the virtual microphone for the current user, on the sound server
// that runs: vvx_virtual_mic status|install|remove. Exits 0 when done, 1 when an installation
// or removal failed, 2 on a wrong command line, 3 when the sound server can't be reached.
#include "app/setup/DriverInstaller.h"
#include "engine/io/AudioDevice.h"
#include "platform/SerialQueue.h"
#include "platform/pulse/PulseAudioSystem.h"

#include <future>
#include <iostream>
#include <thread>

using vvx::setup::DriverInstaller;

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "--help" ||
        (command != "status" && command != "install" && command != "remove")) {
        (command == "--help" ? std::cout : std::cerr)
            << "usage: vvx_virtual_mic status|install|remove\n"
               "  status   prints missing, installed or update, then which devices exist\n"
               "  install  adds \"Veilvox_Feed\" and \"Veilvox_Mic\" for this user, now and at "
               "every login\n"
               "  remove   takes them away again\n"
               "exit status: 0 done, 1 failed, 2 wrong usage, 3 the sound server can't be "
               "reached\n";
        return command == "--help" ? 0 : 2;
    }
    vvx::platform::PulseAudioSystem audio;
    vvx::platform::SerialQueue main("main"), worker("veilvox.driver-install");
    vvx::platform::SystemCommandRunner commands;
    DriverInstaller installer(
        {audio, main, worker, commands, vvx::platform::SystemClock::instance(),
         [](std::int64_t n) { std::this_thread::sleep_for(std::chrono::nanoseconds(n)); },
         vvx::setup::ConfigFolders::forUser(), DriverInstaller::userLockFile()});
    if (command == "status") {
        // Without the server the devices can't be seen: that is not "missing".
        if (!audio.serverReachable()) {
            std::cout << "unreachable\n";
            std::cerr << "vvx_virtual_mic: " << DriverInstaller::kServerUnreachable << "\n";
            return 3;
        }
        // The state counts only what Veilvox's configuration keeps; the devices may exist
        // without it (loaded by hand, or by the server's own configuration).
        std::cout << DriverInstaller::rawValue(installer.status()) << "\n";
        for (const char* uid : {"Veilvox_Feed", "Veilvox_Mic"})
            std::cout << "\"" << uid << "\" "
                      << (vvx::engine::AudioDevice::fromUID(audio, uid) ? "exists" : "is absent")
                      << "\n";
        return 0;
    }
    std::promise<std::optional<DriverInstaller::Failure>> outcome;
    const auto done = [&](std::optional<DriverInstaller::Failure> f) { outcome.set_value(f); };
    command == "install" ? installer.install(done) : installer.remove(done);
    const auto failure = outcome.get_future().get();
    if (failure) {
        std::cerr << "vvx_virtual_mic: " << (failure->cancelled ? "cancelled" : failure->message)
                  << "\n";
        return failure->unreachable ? 3 : 1;
    }
    std::cout << (command == "install" ? "Installed \"Veilvox_Mic\" for this user.\n"
                                       : "Removed \"Veilvox_Mic\".\n");
    if (command == "install")
        if (const auto rename = installer.pendingRename()) std::cout << *rename << "\n";
    return 0;
}
