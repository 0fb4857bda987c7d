/*
 * Runs an Executor's tasks on one thread that the queue owns. async appends to ready_, and after
 * pushes onto a timer heap; both wake the thread through wake_. The loop moves due, uncancelled
 * timers to ready_ and runs the front task with the mutex released. When there is nothing to run,
 * it sleeps until a post arrives or the earliest timer falls due. After the destructor sets
 * stopping_, the loop still empties ready_ before it exits.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <stdexcept>

namespace vvx::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Set once by each queue's own thread, so isCurrent is true only on that thread.
thread_local const SerialQueue* currentQueue = nullptr;

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// Timers in a min-heap on (due, order): equal due times run in posting order.
bool later(const auto& a, const auto& b) {
    // True when a should run after b; this ordering makes the standard heap functions keep the
    // earliest timer at the front.
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

} // namespace

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue() {
    if (isCurrent()) std::terminate(); // joining itself would never return
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool SerialQueue::isCurrent() const noexcept {
    return currentQueue == this;
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back({std::move(task), {}});
    }
    wake_.notify_one();
}

TimerHandle SerialQueue::after(std::int64_t delayNanos, Task task) {
    TimerHandle handle(std::make_shared<std::atomic<bool>>(false));
    const std::int64_t now = nowNanos();
    const std::int64_t delay = std::max<std::int64_t>(delayNanos, 0);
    // A negative delay counts as zero, and the due time is clamped to the largest int64 instead of
    // overflowing when now plus delay would pass it.
    const std::int64_t due = delay > std::numeric_limits<std::int64_t>::max() - now
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : now + delay;
    {
        std::lock_guard lock(mutex_);
        timers_.push_back({due, nextOrder_++, std::move(task), handle});
        std::push_heap(timers_.begin(), timers_.end(), later<Timer, Timer>);
    }
    wake_.notify_one();
    return handle;
}

void SerialQueue::syncTask(const Task& task) {
    if (isCurrent())
        throw std::logic_error("SerialQueue \"" + name_ + "\": sync called from its own thread");
    std::promise<void> done;
    // The lambda captures done and task by reference; both outlive it because get below blocks
    // until the lambda has run and set the promise.
    async([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void SerialQueue::moveDueTimersLocked(std::int64_t now) {
    while (!timers_.empty() && timers_.front().due <= now) {
        std::pop_heap(timers_.begin(), timers_.end(), later<Timer, Timer>);
        Timer timer = std::move(timers_.back());
        timers_.pop_back();
        // A timer cancelled before it falls due is dropped here; one cancelled after it has moved
        // to ready_ is checked again just before it runs.
        if (!timer.handle.isCancelled())
            ready_.push_back({std::move(timer.task), std::move(timer.handle)});
    }
}

void SerialQueue::run() {
    currentQueue = this;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        moveDueTimersLocked(nowNanos());
        if (!ready_.empty()) {
            Ready next = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            if (!next.handle.isCancelled()) next.task();
            next = {}; // the task's captures go before the lock is taken again
            lock.lock();
        } else if (stopping_) {
            break;
        } else if (timers_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(
                lock, SteadyClock::time_point(std::chrono::nanoseconds(timers_.front().due)));
        }
    }
}

} // namespace vvx::platform
