#pragma once
// A serial dispatch queue: one named thread runs its tasks one at a time, in posting order
// (delayed tasks when they fall due). A task that throws ends the program, as on any thread.
//
// Destruction drains: every task posted before the destructor runs (and any those tasks post)
// still runs; delayed tasks not yet due are dropped. Destroying a queue from its own thread is
// a programming error and terminates.

#include "platform/Executor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vvx::platform {

class SerialQueue final : public Executor {
  public:
    // The thread takes the name (cut to the 15 characters Linux keeps).
    explicit SerialQueue(std::string name);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const noexcept { return name_; }
    // True on this queue's own thread.
    bool isCurrent() const noexcept;

    void async(Task task);
    // Runs task once delayNanos have passed on the monotonic clock, unless cancelled first.
    TimerHandle after(std::int64_t delayNanos, Task task);

    // Runs fn on the queue and waits for it; returns its result and rethrows what it throws.
    // Called from the queue's own thread it would wait for itself: std::logic_error instead.
    template <typename F> std::invoke_result_t<F> sync(F&& fn);

    void post(Task task) override { async(std::move(task)); }
    TimerHandle postAfter(std::int64_t delayNanos, Task task) override {
        return after(delayNanos, std::move(task));
    }

  private:
    struct Timer {
        std::int64_t due;
        std::uint64_t order;
        Task task;
        TimerHandle handle;
    };
    struct Ready {
        Task task;
        TimerHandle handle; // empty for plain tasks
    };

    void syncTask(const Task& task);
    void run();
    void moveDueTimersLocked(std::int64_t now);

    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Ready> ready_;
    std::vector<Timer> timers_; // a heap, earliest first
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

template <typename F> std::invoke_result_t<F> SerialQueue::sync(F&& fn) {
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        syncTask([&] { fn(); });
    } else {
        std::optional<Result> result;
        syncTask([&] { result.emplace(fn()); });
        return std::move(*result);
    }
}

} // namespace vvx::platform
