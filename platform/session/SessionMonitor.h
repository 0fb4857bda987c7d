#pragma once
// Whether the user's screen is locked, and the moments the user comes back to the desktop: the
// screen saver (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver) on the session bus, and
// logind's session (LockedHint, Lock, Unlock, Active) and sleep (PrepareForSleep) on the system
// bus. A service that is missing counts as "not locked" and sends nothing.

#include "platform/Executor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vvx::platform {

struct DbusLoop;

class SessionMonitor {
  public:
    struct Options {
        std::string sessionBusAddress; // empty: the user's session bus
        std::string systemBusAddress;  // empty: the system bus
        // logind's name for our session; empty: XDG_SESSION_ID, else the session of this
        // process, else the user's display session.
        std::string sessionId;
    };

    // onBack runs on main after a wake from sleep, an unlock, the screen saver ending or the
    // session becoming active again. main must outlive the monitor.
    SessionMonitor(Executor& main, std::function<void()> onBack);
    SessionMonitor(Executor& main, std::function<void()> onBack, Options options);
    ~SessionMonitor();
    SessionMonitor(const SessionMonitor&) = delete;
    SessionMonitor& operator=(const SessionMonitor&) = delete;

    // Any thread.
    bool screenLocked() const;

  private:
    struct State {
        std::atomic<bool> screenSaver{false};
        std::atomic<bool> gnomeScreenSaver{false};
        std::atomic<bool> sessionLocked{false};
        std::atomic<bool> sessionActive{true};
    };
    std::shared_ptr<State> state_;
    std::unique_ptr<DbusLoop> sessionBus_;
    std::unique_ptr<DbusLoop> systemBus_;
};

} // namespace vvx::platform
