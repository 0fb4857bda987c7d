#pragma once
// One running application per configuration: the first launch takes a lock in the
// configuration folder that it holds until its process has ended and listens on a local socket
// in the user's runtime folder; a later launch sends "reopen" to it and ends. A launch that
// finds the lock held but nobody listening (the first is still starting, or still quitting, or
// runs with another runtime folder) waits for one or the other.

#include <QLocalServer>

#include <functional>
#include <memory>

namespace vvx::app {

class SingleInstance {
  public:
    // True when this process should end: another instance took the message, or holds the lock
    // and never answered. False when this process is now the one instance.
    static bool handOverToRunning();
    // Listens for later launches; onReopen runs on the main loop for each "reopen".
    explicit SingleInstance(std::function<void()> onReopen);
    ~SingleInstance();

  private:
    std::unique_ptr<QLocalServer> server_;
};

} // namespace vvx::app
