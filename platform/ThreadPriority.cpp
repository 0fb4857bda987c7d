#include "platform/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vvx::platform {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
// A daemon that does not answer must not hold a session's start for long.
constexpr std::chrono::milliseconds kCallTimeout{1000};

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

// RealtimeKit grants only a process that bounds its real-time CPU time without a block; the
// kernel then sends SIGXCPU to a thread that runs that long, which a thread that waits for
// audio every few milliseconds never does.
void boundRealtimeTime(std::int64_t maxMicros) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0 || maxMicros <= 0) return;
    const auto bound = static_cast<rlim_t>(maxMicros);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= bound) return;
    limit.rlim_cur = limit.rlim_max = bound;
    setrlimit(RLIMIT_RTTIME, &limit);
}

class RealtimeKit {
  public:
    explicit RealtimeKit(const std::string& busAddress)
        : connection_(busAddress.empty()
                          ? sdbus::createSystemBusConnection()
                          : sdbus::createSessionBusConnectionWithAddress(busAddress)),
          proxy_(sdbus::createProxy(*connection_, kService, kPath)) {}

    template <typename T> T property(const char* name) {
        const sdbus::Variant value = proxy_->getProperty(name).onInterface(kInterface);
        return value.get<T>();
    }

    template <typename... Args> void call(const char* method, Args... args) {
        proxy_->callMethod(method)
            .onInterface(kInterface)
            .withTimeout(kCallTimeout)
            .withArguments(args...);
    }

  private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

std::optional<ThreadPriority> askRealtimeKit(const PriorityRequest& request) {
    try {
        RealtimeKit kit(request.busAddress);
        const auto pid = static_cast<std::uint64_t>(getpid());
        const auto tid = static_cast<std::uint64_t>(gettid());
        try {
            const int priority = std::min(request.realtimePriority,
                                          kit.property<std::int32_t>("MaxRealtimePriority"));
            if (priority >= 1) {
                boundRealtimeTime(kit.property<std::int64_t>("RTTimeUSecMax"));
                kit.call("MakeThreadRealtimeWithPID", pid, tid,
                         static_cast<std::uint32_t>(priority));
                return ThreadPriority{ThreadPriority::Kind::realtime, priority, true};
            }
        } catch (const sdbus::Error&) {
            // Refused or capped out: a raised nice level is the next best.
        }
        if (request.direct && setNice(request.niceLevel))
            return ThreadPriority{ThreadPriority::Kind::nice, request.niceLevel, false};
        const int level = std::max(request.niceLevel, kit.property<std::int32_t>("MinNiceLevel"));
        if (level >= 0) return std::nullopt;
        kit.call("MakeThreadHighPriorityWithPID", pid, tid, static_cast<std::int32_t>(level));
        return ThreadPriority{ThreadPriority::Kind::nice, level, true};
    } catch (const sdbus::Error&) {
        return std::nullopt; // no bus, no daemon, or it said no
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
    if (request.direct && setRealtime(request.realtimePriority))
        return {ThreadPriority::Kind::realtime, request.realtimePriority, false};
    if (auto granted = askRealtimeKit(request)) return *granted;
    if (request.direct && setNice(request.niceLevel))
        return {ThreadPriority::Kind::nice, request.niceLevel, false};
    return {};
}

} // namespace vvx::platform
