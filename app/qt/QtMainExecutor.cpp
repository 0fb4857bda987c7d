#include "app/qt/QtMainExecutor.h"

#include <QMetaObject>
#include <QTimer>

namespace vvx::app {

QtMainExecutor::QtMainExecutor() = default;
QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Task task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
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
