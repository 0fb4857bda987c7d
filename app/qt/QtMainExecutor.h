#pragma once
// The main executor on Qt's event loop: tasks posted from any thread run on the thread that
// made this object (the GUI thread); delayed tasks on precise single-shot timers.

#include "platform/Executor.h"

#include <QObject>

namespace vvx::app {

class QtMainExecutor final : public platform::Executor {
  public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(Task task) override;
    platform::TimerHandle postAfter(std::int64_t delayNanos, Task task) override;

  private:
    QObject context_;
};

} // namespace vvx::app
