#include "app/qtkit/QtMainExecutor.h"

#include <QMetaObject>
#include <QTimer>

namespace vvx::app {

QtMainExecutor::QtMainExecutor() = default;
QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
        if (turnRequested_) return;
        turnRequested_ = true;
    }
    QMetaObject::invokeMethod(
        &context_, [this] { runBatch(); }, Qt::QueuedConnection);
}

void QtMainExecutor::runBatch() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(ready_);
    }
    // A task that posts again waits for the next turn, so painting and input keep their share.
    for (auto& task : batch)
        task();
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) {
            turnRequested_ = false;
            return;
        }
    }
    QMetaObject::invokeMethod(
        &context_, [this] { runBatch(); }, Qt::QueuedConnection);
}

void QtMainExecutor::drain() {
    for (;;) {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return;
            batch.swap(ready_);
        }
        for (auto& task : batch)
            task();
    }
}

platform::TimerHandle QtMainExecutor::postAfter(std::int64_t delayNanos, Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    platform::TimerHandle handle(cancelled);
    // Round up so a task never runs before its time; the timer is made on the loop's thread.
    const auto ms = static_cast<int>((std::max<std::int64_t>(delayNanos, 0) + 999'999) / 1'000'000);
    post([this, ms, handle, task = std::move(task)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, &context_, [handle, task = std::move(task)] {
            if (!handle.isCancelled()) task();
        });
    });
    return handle;
}

} // namespace vvx::app
