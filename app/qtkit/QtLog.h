#pragma once
// Qt's own messages (the web engine's start-up report over many lines, D-Bus calls that found no
// service) go to the log with ours, one line each, never onto the user's terminal.

namespace vvx::app {

void sendQtMessagesToLog();

} // namespace vvx::app
