#pragma once
// Whether a StatusNotifier host runs to show the icon: the watcher's name on the session bus and
// its IsStatusNotifierHostRegistered, read without blocking and read again when the watcher
// comes or goes or a host registers or leaves. Main thread only.

#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vvx::app {

class StatusNotifierHosts final : public QObject {
  public:
    StatusNotifierHosts();
    bool hostPresent() const { return present_; }
    // Called after hostPresent changed.
    std::function<void()> onChange;

    // The answer now, blocking: for the one decision at start that Qt makes the same way.
    static bool hostRunningNow();

  private:
    void read();
    void set(bool present);

    QDBusServiceWatcher names_;
    // The watcher's signals land on this timer's start slot: one read for a burst.
    QTimer reread_;
    bool present_ = false;
};

} // namespace vvx::app
