#pragma once
// While Veilvox runs, the virtual microphone is the system's default input, and only Veilvox
// feeds it. A Veilvox that crashes or is killed never gives the default back, so every app
// recording the default microphone would record silence until Veilvox ran again. A small
// watcher process started beside the application gives it back the moment the application's
// process ends, however it ends; after a clean quit it finds nothing left to do.

#include <filesystem>

namespace vvx::shell {

// The argument that starts the program as the watcher.
inline constexpr const char* defaultInputGuardSwitch = "--guard-default-input";

// Starts program as the watcher of this process. Failure is logged; the application runs on.
void startDefaultInputGuard(const std::filesystem::path& program);

// The watcher's whole life: waits for the application's end, gives the default input back when
// it was left on the virtual microphone, and returns the exit status.
int runDefaultInputGuard();

} // namespace vvx::shell
