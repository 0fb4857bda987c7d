#pragma once
// Real-time scheduling for the calling thread, asked for the way Linux audio clients do:
// directly when the process may (CAP_SYS_NICE or an RLIMIT_RTPRIO allowance), else from
// RealtimeKit on the system bus, else a raised nice level, set directly or granted by
// RealtimeKit. What the thread got is returned; a thread that gets nothing runs on unchanged.
// Call it from the thread to raise, once, outside any real-time callback: it may wait on the
// bus for up to a second in all. Only the live path's threads ask: RealtimeKit's allowance is
// per user, shared with the sound server and every other audio program.
//
// A real-time thread that runs long without waiting is never killed for it: under a real-time
// CPU limit (RealtimeKit requires one) the thread is dropped to normal scheduling at half the
// limit, well before the kernel's kill at the limit itself.

#include <string>

namespace vvx::platform {

struct ThreadPriority {
    enum class Kind { normal, nice, realtime };
    Kind kind = Kind::normal;
    int level = 0;      // the SCHED_FIFO priority or the nice level
    bool rtkit = false; // granted by RealtimeKit rather than set directly

    // For status lines: "fifo:10", "fifo:10(rtkit)", "nice:-11", "nice:-11(rtkit)", "normal".
    std::string text() const;
    friend bool operator==(const ThreadPriority&, const ThreadPriority&) = default;
};

struct PriorityRequest {
    int realtimePriority = 10; // SCHED_FIFO priority; RealtimeKit may cap it lower
    int niceLevel = -11;       // the fallback; RealtimeKit may cap it higher
    bool direct = true;        // try sched_setscheduler / setpriority before RealtimeKit
    std::string busAddress;    // RealtimeKit's bus; empty: the system bus
};

ThreadPriority raiseCurrentThread(const PriorityRequest& request = {});

// True, once, on a thread that the real-time CPU limit dropped to normal scheduling since it
// last asked. Cheap and lock-free: a worker checks it after each pass to say so in the log.
bool takeRealtimeDrop() noexcept;

} // namespace vvx::platform
