/*
 * A test executor whose clock moves only when advance is called. post queues ready tasks, and
 * postAfter stores timers with a due time and a sequence number. popDue hands out ready tasks
 * first, then the earliest due timer. runPending and advance run tasks outside the lock, so a task
 * may post more.
 */
#include "platform/ManualExecutor.h"

#include <algorithm>
#include <limits>

namespace vvx::platform {

void ManualExecutor::post(Task task) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
}

TimerHandle ManualExecutor::postAfter(std::int64_t delayNanos, Task task) {
    std::lock_guard lock(mutex_);
    TimerHandle handle(std::make_shared<std::atomic<bool>>(false));
    timers_.push_back(
        {now_ + std::max<std::int64_t>(delayNanos, 0), nextOrder_++, std::move(task), handle});
    return handle;
}

std::int64_t ManualExecutor::nowNanos() const noexcept {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::popDue(Task& out) {
    std::lock_guard lock(mutex_);
    if (!ready_.empty()) {
        out = std::move(ready_.front());
        ready_.pop_front();
        return true;
    }
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->due > now_) continue;
        // The earliest due time wins, then the lower order. Example: two timers both due at 5,
        // with orders 2 and 1, run order 1 first.
        if (due == timers_.end() || std::tie(it->due, it->order) < std::tie(due->due, due->order))
            due = it;
    }
    if (due == timers_.end()) return false;
    bool cancelled = due->handle.isCancelled();
    // A cancelled timer is still removed and reported as popped, with an empty task that
    // runPending skips without counting.
    out = cancelled ? Task{} : std::move(due->task);
    timers_.erase(due);
    return true;
}

int ManualExecutor::runPending() {
    int ran = 0;
    Task task;
    while (popDue(task)) {
        if (task) {
            task();
            ++ran;
        }
        task = nullptr;
    }
    return ran;
}

int ManualExecutor::advance(std::int64_t nanos) {
    int ran = runPending();
    std::int64_t end;
    {
        std::lock_guard lock(mutex_);
        // The end is fixed before stepping. Timers that tasks post while stepping still run when
        // due by then.
        end = now_ + nanos;
    }
    for (;;) {
        std::int64_t next = std::numeric_limits<std::int64_t>::max();
        {
            std::lock_guard lock(mutex_);
            for (const auto& t : timers_)
                next = std::min(next, t.due);
            if (next > end) {
                now_ = end;
                break;
            }
            // Example: with now at 0, timers due at 10 and 30, and advance(20), the clock steps to
            // 10 and runs that timer. The next timer, at 30, lies past 20, so now becomes 20.
            now_ = std::max(now_, next);
        }
        ran += runPending();
    }
    return ran + runPending();
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t due = 0;
    for (const auto& t : timers_)
        if (!t.handle.isCancelled()) ++due;
    // Cancelled timers stay in timers_ until popped, but they are not counted.
    return ready_.size() + due;
}

} // namespace vvx::platform
