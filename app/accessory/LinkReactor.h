#pragma once
// The stick link's single-thread event loop: descriptor readiness (epoll), timers (timerfd) and
// tasks posted from other threads (eventfd). Timers are due by the injected clock, so a test
// that owns the clock moves every timer of the link in virtual time, while descriptors are
// real (a pseudo-terminal in place of the stick's port).

#include "platform/Clock.h"
#include "platform/Executor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vvx::accessory {

class LinkReactor final : public platform::Executor {
  public:
    using IoHandler = std::function<void(std::uint32_t events)>;

    explicit LinkReactor(const platform::Clock& clock);
    ~LinkReactor() override;
    LinkReactor(const LinkReactor&) = delete;
    LinkReactor& operator=(const LinkReactor&) = delete;

    // Any thread.
    void post(Task task) override;
    platform::TimerHandle postAfter(std::int64_t delayNanos, Task task) override;
    void stop();

    // The loop's thread only. One watch per descriptor; unwatching inside a handler is safe,
    // and no event of the old watch reaches a later one on a reused descriptor number.
    void watch(int fd, std::uint32_t events, IoHandler handler);
    void setEvents(int fd, std::uint32_t events);
    void unwatch(int fd);

    // Waits up to timeoutMs (-1: no limit) for I/O, a posted task or a timer due on the clock,
    // then runs every handler that is ready; returns how many ran.
    int runOnce(int timeoutMs);
    // Runs until stop(), on the calling thread.
    void run();

    const platform::Clock& clock() const noexcept { return clock_; }

  private:
    struct Watch {
        int fd;
        std::uint64_t id;
        IoHandler handler;
    };
    struct Timer {
        std::int64_t due;
        std::uint64_t order;
        Task task;
        platform::TimerHandle handle;
    };

    int runDueTimers();
    int runPosted();
    bool hasWorkNow();
    void armTimerFd();
    void wake();

    const platform::Clock& clock_;
    int epoll_ = -1;
    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopped_{false};

    std::uint64_t nextWatchId_ = 2; // 0 and 1 mark the wake and timer descriptors
    std::unordered_map<int, std::shared_ptr<Watch>> watchesByFd_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Watch>> watchesById_;

    std::mutex mutex_; // guards posted_ and timers_, which other threads add to
    std::vector<Task> posted_;
    std::vector<Timer> timers_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace vvx::accessory
