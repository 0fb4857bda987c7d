#pragma once
// A main loop for tests: nothing runs until the test says so, and time moves only when the
// test advances it, so debounces and deadlines are checked without sleeping.

#include "platform/Clock.h"
#include "platform/Executor.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace vvx::platform {

class ManualExecutor final : public Executor, public Clock {
  public:
    void post(Task task) override;
    TimerHandle postAfter(std::int64_t delayNanos, Task task) override;
    std::int64_t nowNanos() const noexcept override;

    // Runs every task that is due now, including ones posted while running; returns how many ran.
    int runPending();
    // Moves the clock forward step by step through every timer due on the way, running each at
    // its own time, then runs what is due at the end.
    int advance(std::int64_t nanos);
    // Tasks posted or timers due, not yet run.
    std::size_t pendingCount() const;

  private:
    struct Timer {
        std::int64_t due;
        std::uint64_t order;
        Task task;
        TimerHandle handle;
    };
    bool popDue(Task& out);

    mutable std::mutex mutex_;
    std::deque<Task> ready_;
    std::vector<Timer> timers_;
    std::int64_t now_ = 0;
    std::uint64_t nextOrder_ = 0;
};

} // namespace vvx::platform
