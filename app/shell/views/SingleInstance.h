#pragma once
// One running application per user: the first launch listens on a local socket in the user's
// runtime folder; a later launch sends "reopen" to it and ends.

#include <QLocalServer>

#include <functional>
#include <memory>

namespace vvx::app {

class SingleInstance {
  public:
    // True when another instance took the message; this process should then end.
    static bool handOverToRunning();
    // Listens for later launches; onReopen runs on the main loop for each "reopen".
    explicit SingleInstance(std::function<void()> onReopen);
    ~SingleInstance();

  private:
    std::unique_ptr<QLocalServer> server_;
};

} // namespace vvx::app
