#pragma once
// Real-time threads in tests: whether this process may make a thread SCHED_FIFO itself (root or
// an RLIMIT_RTPRIO allowance), so that tests of real-time behaviour skip where the machine
// refuses it; the limit RealtimeKit puts on them; and a clock of the calling thread's own CPU.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace vvx::testing {

inline bool mayRunRealtime() {
    bool may = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        may = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

// Sets the real-time CPU limit RealtimeKit sets (200 ms of CPU without blocking), soft and hard
// alike, or a lower one already in place; false when the limit can't be set.
inline bool limitRealtimeCpuAsRealtimeKitDoes() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    limit.rlim_cur = limit.rlim_max = std::min<rlim_t>(limit.rlim_max, 200'000);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// The CPU time the calling thread has used, in seconds.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace vvx::testing
