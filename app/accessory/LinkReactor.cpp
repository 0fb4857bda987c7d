/*
 * Runs a single-thread loop over one epoll set that holds an eventfd for wake-ups, a timerfd for
 * the earliest timer, and any descriptors that callers watch. Other threads only add to posted_
 * and timers_ under mutex_ and then wake the loop. Each runOnce re-arms the timerfd, waits, and
 * then runs ready I/O handlers, posted tasks and timers that are due on the injected clock, in
 * that order.
 */
#include "app/accessory/LinkReactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vvx::accessory {

namespace {
// These are the epoll data ids of the two internal descriptors; watch ids start at 2, so an id
// never clashes with them.
constexpr std::uint64_t kWakeId = 0;
constexpr std::uint64_t kTimerId = 1;

void add(int epoll, int fd, std::uint32_t events, std::uint64_t id) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
}
} // namespace

// If any creation fails, the descriptors already made are closed; errno is saved first because
// close can change it.
LinkReactor::LinkReactor(const platform::Clock& clock) : clock_(clock) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || timerFd_ < 0 || wakeFd_ < 0) {
        int err = errno;
        for (int fd : {epoll_, timerFd_, wakeFd_})
            if (fd >= 0) ::close(fd);
        throw std::system_error(err, std::generic_category(), "link reactor");
    }
    add(epoll_, wakeFd_, EPOLLIN, kWakeId);
    add(epoll_, timerFd_, EPOLLIN, kTimerId);
}

LinkReactor::~LinkReactor() {
    for (int fd : {epoll_, timerFd_, wakeFd_})
        ::close(fd);
}

void LinkReactor::wake() {
    std::uint64_t one = 1;
    // A full counter already means a wake-up is pending.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// The task is queued under the lock, and the wake-up is written after the lock is released, so the
// loop finds the task once it wakes.
void LinkReactor::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

platform::TimerHandle LinkReactor::postAfter(std::int64_t delayNanos, Task task) {
    // The shared flag lets the caller cancel the timer; a cancelled timer stays queued and is
    // dropped without running once it is due.
    platform::TimerHandle handle(std::make_shared<std::atomic<bool>>(false));
    {
        std::lock_guard lock(mutex_);
        // A negative delay counts as zero, and order keeps timers with the same due time in the
        // order they were posted.
        timers_.push_back({clock_.nowNanos() + std::max<std::int64_t>(delayNanos, 0), nextOrder_++,
                           std::move(task), handle});
    }
    wake();
    return handle;
}

void LinkReactor::stop() {
    stopped_.store(true, std::memory_order_release);
    wake();
}

// Each watch gets a fresh id, so events still queued in this round for a replaced or removed
// registration find no entry in watchesById_ and are skipped.
void LinkReactor::watch(int fd, std::uint32_t events, IoHandler handler) {
    unwatch(fd);
    auto w = std::make_shared<Watch>(Watch{fd, nextWatchId_++, std::move(handler)});
    add(epoll_, fd, events, w->id);
    watchesByFd_[fd] = w;
    watchesById_[w->id] = w;
}

void LinkReactor::setEvents(int fd, std::uint32_t events) {
    auto it = watchesByFd_.find(fd);
    if (it == watchesByFd_.end()) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = it->second->id;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
}

void LinkReactor::unwatch(int fd) {
    auto it = watchesByFd_.find(fd);
    if (it == watchesByFd_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    watchesById_.erase(it->second->id);
    watchesByFd_.erase(it);
}

// runOnce calls this to turn the wait into a poll when work is already waiting.
bool LinkReactor::hasWorkNow() {
    std::lock_guard lock(mutex_);
    if (!posted_.empty()) return true;
    std::int64_t now = clock_.nowNanos();
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.due <= now; });
}

void LinkReactor::armTimerFd() {
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : timers_)
            next = std::min(next, t.due);
    }
    itimerspec spec{};
    // With no timers, the zeroed spec disarms the timerfd.
    if (next != std::numeric_limits<std::int64_t>::max()) {
        // Relative to now on the injected clock: a virtual clock that has not moved by then
        // only costs one more look at the timers.
        std::int64_t delay = std::max<std::int64_t>(next - clock_.nowNanos(), 1);
        // The 1 ns floor keeps a past-due timer armed, because a zero it_value disarms; a due time
        // 1.5 s ahead gives tv_sec 1 and tv_nsec 500000000.
        spec.it_value.tv_sec = static_cast<time_t>(delay / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(delay % 1'000'000'000);
    }
    ::timerfd_settime(timerFd_, 0, &spec, nullptr);
}

// Tasks run outside the lock, so they can post more; those new tasks run in a later round.
int LinkReactor::runPosted() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(posted_);
    }
    for (auto& t : tasks)
        t();
    return static_cast<int>(tasks.size());
}

// Each pass rereads the clock, takes the earliest due timer by (due, order), removes it, and runs
// it unlocked. Timers that a task adds with no delay therefore run in this same call, and
// cancelled timers are removed but not counted.
int LinkReactor::runDueTimers() {
    int ran = 0;
    for (;;) {
        Task task;
        bool cancelled = false;
        {
            std::lock_guard lock(mutex_);
            std::int64_t now = clock_.nowNanos();
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->due > now) continue;
                if (due == timers_.end() ||
                    std::tie(it->due, it->order) < std::tie(due->due, due->order))
                    due = it;
            }
            if (due == timers_.end()) return ran;
            cancelled = due->handle.isCancelled();
            task = std::move(due->task);
            timers_.erase(due);
        }
        if (!cancelled) {
            task();
            ++ran;
        }
    }
}

int LinkReactor::runOnce(int timeoutMs) {
    // Pending work makes the wait below return at once.
    if (hasWorkNow()) timeoutMs = 0;
    armTimerFd();
    epoll_event events[16];
    int n = ::epoll_wait(epoll_, events, 16, timeoutMs);
    int ran = 0;
    for (int i = 0; i < n; ++i) {
        std::uint64_t id = events[i].data.u64;
        // Reading drains the eventfd counter or the timerfd expiry count, so these descriptors
        // stop reporting ready.
        if (id == kWakeId || id == kTimerId) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r =
                ::read(id == kWakeId ? wakeFd_ : timerFd_, &count, sizeof count);
            continue;
        }
        auto it = watchesById_.find(id);
        if (it == watchesById_.end()) continue; // unwatched by an earlier handler
        // The copy keeps the Watch and its handler alive if the handler unwatches its own
        // descriptor.
        auto w = it->second;
        w->handler(events[i].events);
        ++ran;
    }
    ran += runPosted();
    ran += runDueTimers();
    return ran;
}

// stop() sets the flag and writes to the eventfd, so a blocked epoll_wait returns and the flag is
// checked.
void LinkReactor::run() {
    while (!stopped_.load(std::memory_order_acquire))
        runOnce(-1);
}

} // namespace vvx::accessory
