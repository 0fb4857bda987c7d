#pragma once
// Where callbacks run: the main loop (Qt in the app, ManualExecutor in tests) or a SerialQueue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vvx::platform {

// Cancels a delayed task. Cancelling after the task ran, or twice, does nothing.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}
    void cancel() const noexcept {
        if (cancelled_) cancelled_->store(true, std::memory_order_release);
    }
    bool isCancelled() const noexcept {
        return cancelled_ && cancelled_->load(std::memory_order_acquire);
    }

  private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Executor {
  public:
    using Task = std::function<void()>;
    virtual ~Executor() = default;
    // Runs task later, in posting order, never inside this call.
    virtual void post(Task task) = 0;
    // Runs task once delayNanos have passed on this executor's clock, unless cancelled first.
    virtual TimerHandle postAfter(std::int64_t delayNanos, Task task) = 0;
};

} // namespace vvx::platform
