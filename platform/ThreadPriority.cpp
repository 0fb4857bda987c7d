#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vvx::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
// All the calls of one raise together: a daemon that does not answer must not hold a session's
// start for long.
constexpr std::chrono::milliseconds kRaiseBudget{1000};

bool setRealtime(int priority) {
    sched_param param{};
    param.sched_priority = priority;
    // Threads and processes started from a real-time thread go back to normal scheduling.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

bool setNice(int level) {
    // On Linux the "process" of setpriority with PRIO_PROCESS and a thread id is that thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), level) == 0;
}

// --- The real-time CPU limit -------------------------------------------------------------------
//
// The kernel sends SIGXCPU to a real-time thread that reaches the soft limit of CPU time without
// blocking (and moves the soft limit a second on), and SIGKILL to the whole process at the hard
// limit. The soft limit is held at half the hard one and SIGXCPU drops the thread that ran that
// long to normal scheduling: it goes on, late, instead of taking the application down.

std::atomic<rlim_t> heldSoftLimit{RLIM_INFINITY};
thread_local volatile std::sig_atomic_t droppedHere = 0;

extern "C" void onRealtimeLimit(int) {
    const int savedErrno = errno;
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        sched_param param{};
        sched_setscheduler(0, SCHED_OTHER, &param);
        droppedHere = 1;
    }
    const rlim_t soft = heldSoftLimit.load(std::memory_order_relaxed);
    rlimit limit{};
    if (soft != RLIM_INFINITY && getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_cur > soft) {
        limit.rlim_cur = soft;
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    errno = savedErrno;
}

void catchRealtimeLimit() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = &onRealtimeLimit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGXCPU, &action, nullptr);
    });
}

// Under a finite hard limit (set by RealtimeKit's rule, or inherited), the soft one goes to half
// of it, with the handler in place first: SIGXCPU's own action ends the process too. A bound
// given lowers the hard limit to it first, in the same change, so the soft limit never stands
// above half of the hard one.
void holdSoftLimitBelowHard(std::optional<rlim_t> bound = std::nullopt) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    if (bound && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > *bound))
        limit.rlim_max = *bound;
    if (limit.rlim_max == RLIM_INFINITY) return;
    catchRealtimeLimit();
    const rlim_t soft = limit.rlim_max / 2;
    heldSoftLimit.store(soft, std::memory_order_relaxed);
    limit.rlim_cur = std::min(limit.rlim_cur, soft);
    setrlimit(RLIMIT_RTTIME, &limit);
}

// RealtimeKit grants only a process whose hard limit is no higher than its own bound.
void boundRealtimeTime(std::int64_t maxMicros) {
    holdSoftLimitBelowHard(maxMicros > 0 ? std::optional(static_cast<rlim_t>(maxMicros))
                                         : std::nullopt);
}

// --- RealtimeKit -------------------------------------------------------------------------------

// One bus connection for every thread of the process that asks, one call at a time (a bus
// connection is not for two threads at once). The daemon's limits never change while it runs,
// so they are read once per connection.
class RealtimeKit {
  public:
    explicit RealtimeKit(const std::string& busAddress)
        : address_(busAddress),
          connection_(busAddress.empty()
                          ? sdbus::createSystemBusConnection()
                          : sdbus::createSessionBusConnectionWithAddress(busAddress)),
          proxy_(sdbus::createProxy(*connection_, kService, kPath)) {}

    const std::string& address() const { return address_; }

    template <typename T>
    T property(std::optional<T>& cached, const char* name, Clock::time_point deadline) {
        if (!cached) {
            sdbus::Variant value;
            proxy_->callMethod("Get")
                .onInterface("org.freedesktop.DBus.Properties")
                .withTimeout(remaining(deadline))
                .withArguments(kInterface, name)
                .storeResultsTo(value);
            cached = value.get<T>();
        }
        return *cached;
    }

    template <typename... Args>
    void call(Clock::time_point deadline, const char* method, Args... args) {
        proxy_->callMethod(method)
            .onInterface(kInterface)
            .withTimeout(remaining(deadline))
            .withArguments(args...);
    }

    std::optional<std::int32_t> maxRealtimePriority, minNiceLevel;
    std::optional<std::int64_t> rtTimeUSecMax;

  private:
    static std::chrono::microseconds remaining(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw sdbus::Error("org.freedesktop.DBus.Error.Timeout", "no time left to ask");
        return left;
    }

    std::string address_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

std::mutex kitMutex;
std::unique_ptr<RealtimeKit> sharedKit; // kitMutex

std::optional<ThreadPriority> askRealtimeKit(const PriorityRequest& request) {
    const auto deadline = Clock::now() + kRaiseBudget;
    std::lock_guard lock(kitMutex);
    try {
        if (!sharedKit || sharedKit->address() != request.busAddress)
            sharedKit = std::make_unique<RealtimeKit>(request.busAddress);
        RealtimeKit& kit = *sharedKit;
        const auto pid = static_cast<std::uint64_t>(getpid());
        const auto tid = static_cast<std::uint64_t>(gettid());
        try {
            const int priority =
                std::min(request.realtimePriority,
                         kit.property(kit.maxRealtimePriority, "MaxRealtimePriority", deadline));
            if (priority >= 1) {
                boundRealtimeTime(kit.property(kit.rtTimeUSecMax, "RTTimeUSecMax", deadline));
                kit.call(deadline, "MakeThreadRealtimeWithPID", pid, tid,
                         static_cast<std::uint32_t>(priority));
                return ThreadPriority{ThreadPriority::Kind::realtime, priority, true};
            }
        } catch (const sdbus::Error&) {
            // Refused or capped out: a raised nice level is the next best.
        }
        if (request.direct && setNice(request.niceLevel))
            return ThreadPriority{ThreadPriority::Kind::nice, request.niceLevel, false};
        const int level =
            std::max(request.niceLevel, kit.property(kit.minNiceLevel, "MinNiceLevel", deadline));
        if (level >= 0) return std::nullopt;
        kit.call(deadline, "MakeThreadHighPriorityWithPID", pid, tid,
                 static_cast<std::int32_t>(level));
        return ThreadPriority{ThreadPriority::Kind::nice, level, true};
    } catch (const sdbus::Error&) {
        // No bus, no daemon, or it said no: the next thread to ask starts on a fresh connection,
        // so a bus or daemon that comes back is found again.
        sharedKit.reset();
        return std::nullopt;
    }
}

} // namespace

std::string ThreadPriority::text() const {
    const std::string via = rtkit ? "(rtkit)" : "";
    switch (kind) {
    case Kind::realtime:
        return "fifo:" + std::to_string(level) + via;
    case Kind::nice:
        return "nice:" + std::to_string(level) + via;
    case Kind::normal:
        break;
    }
    return "normal";
}

ThreadPriority raiseCurrentThread(const PriorityRequest& request) {
    droppedHere = 0;
    if (request.direct && setRealtime(request.realtimePriority)) {
        holdSoftLimitBelowHard();
        return {ThreadPriority::Kind::realtime, request.realtimePriority, false};
    }
    if (auto granted = askRealtimeKit(request)) return *granted;
    if (request.direct && setNice(request.niceLevel))
        return {ThreadPriority::Kind::nice, request.niceLevel, false};
    return {};
}

bool takeRealtimeDrop() noexcept {
    if (droppedHere == 0) return false;
    droppedHere = 0;
    return true;
}

} // namespace vvx::platform
