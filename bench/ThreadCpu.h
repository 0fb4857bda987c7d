#pragma once
// CPU time and wake-ups of other threads, read from /proc by the benchmark's own thread, so that
// the thread measured does no measuring work: the time the scheduler charged to each thread
// (schedstat's run time: user and kernel time, its system calls and wake-ups included) and its
// voluntary context switches, each of which ends a sleep, so they count its wake-ups.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace vvx::bench {

struct ThreadCounts {
    std::string name;
    std::int64_t runNanos = 0;
    std::int64_t wakeups = 0;
};

// Every thread of process `pid` (0: this process) by thread id.
inline std::map<pid_t, ThreadCounts> threadCounts(pid_t pid = 0) {
    const std::string base =
        pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    std::map<pid_t, ThreadCounts> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string dir = entry.path().string();
        ThreadCounts counts;
        std::ifstream(dir + "/comm") >> counts.name;
        std::ifstream(dir + "/schedstat") >> counts.runNanos;
        std::ifstream status(dir + "/status");
        for (std::string key; status >> key;)
            if (key == "voluntary_ctxt_switches:") status >> counts.wakeups;
        if (!counts.name.empty())
            threads[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = counts;
    }
    return threads;
}

// What the threads named `name` that exist at both readings and not in `excluded` did in
// between (an empty name: every thread).
struct ThreadDelta {
    double cpuSeconds = 0;
    std::int64_t wakeups = 0;
    int threads = 0;
};

inline ThreadDelta threadDelta(const std::map<pid_t, ThreadCounts>& before,
                               const std::map<pid_t, ThreadCounts>& after, const std::string& name,
                               const std::map<pid_t, ThreadCounts>& excluded = {}) {
    ThreadDelta delta;
    for (const auto& [tid, late] : after) {
        const auto early = before.find(tid);
        if (early == before.end() || excluded.contains(tid)) continue;
        if (!name.empty() && late.name != name) continue;
        delta.cpuSeconds += static_cast<double>(late.runNanos - early->second.runNanos) / 1e9;
        delta.wakeups += late.wakeups - early->second.wakeups;
        ++delta.threads;
    }
    return delta;
}

} // namespace vvx::bench
