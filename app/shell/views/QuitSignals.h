#pragma once
// SIGTERM, SIGINT and SIGHUP (logout) end the application through its normal quit path: the
// handler only writes a byte into a pipe, and the main loop reads it and calls onQuit.

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace vvx::app {

class QuitSignals final : public QObject {
  public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;

  private:
    std::function<void()> onQuit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vvx::app
