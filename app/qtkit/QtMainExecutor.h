#pragma once
// The main executor on Qt's event loop: tasks posted from any thread run on the thread that
// made this object (the GUI thread), one at a time in posting order; delayed tasks on precise
// single-shot timers.
//
// At shutdown drain() runs what is still queued, while what those tasks use still exists;
// destruction drops what is posted after that, and delayed tasks not yet due.

#include "platform/Executor.h"

#include <QObject>

#include <deque>
#include <mutex>

namespace vvx::app {

class QtMainExecutor final : public platform::Executor {
  public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    void post(Task task) override;
    platform::TimerHandle postAfter(std::int64_t delayNanos, Task task) override;
    // On the loop's thread, once the loop has ended: runs every queued task, including the ones
    // they post.
    void drain();

  private:
    // Runs the tasks queued when it starts; asks the loop for another turn when more came.
    void runBatch();

    QObject context_;
    std::mutex mutex_;
    std::deque<Task> ready_;
    bool turnRequested_ = false; // a runBatch is queued on the loop
};

} // namespace vvx::app
