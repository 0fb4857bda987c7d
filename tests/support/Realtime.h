#pragma once
// Whether this process may make a thread SCHED_FIFO itself (root or an RLIMIT_RTPRIO
// allowance): tests of real-time behaviour skip where the machine refuses it.

#include <pthread.h>
#include <sched.h>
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

} // namespace vvx::testing
