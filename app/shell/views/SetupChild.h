#pragma once
// The set-up process: the program started with setupWindowSwitch shows the set-up window and
// nothing else, relaying between its page and the application over the socket it was given,
// and ends when the window closes or the application is gone. Only this process ever starts
// the web engine.

namespace vvx::app {

inline constexpr const char* setupWindowSwitch = "--setup-window";

// The whole life of the set-up process; returns its exit status.
int runSetupWindow(int argc, char* argv[]);

} // namespace vvx::app
