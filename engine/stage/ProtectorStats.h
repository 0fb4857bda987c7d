#pragma once
// Running statistics of a protection stage; reading a stage's stats returns a copy. The status
// is the part a live session shows, small and plain enough to hand to another thread whole.

#include <cstdint>
#include <vector>

namespace vvx::engine {

struct ProtectorStats {
    std::int64_t modelRounds = 0;
    std::int64_t rounds = 0;
    double seconds = 0;
    double modelSeconds = 0;
    std::vector<double> rtfs;
    std::vector<double> modelRtfs;
    std::int64_t modelOverruns = 0;
    std::int64_t overruns = 0;
    std::int64_t skipped = 0;
    std::int64_t silent = 0;
    std::int64_t nonFinite = 0;
    std::int64_t steps = 0;
    std::int64_t shortBudget = 0;
    float score = 0;
    std::int64_t ane = 0;
    double auxSeconds = 0;
    double modelEvalSeconds = 0;
    double emitSeconds = 0;
    double finishSeconds = 0;
    double cpuSeconds = 0;
};

struct ProtectorStatus {
    std::int64_t rounds = 0;
    std::int64_t steps = 0;
    double rtf = 0; // of the last round
    std::int64_t overruns = 0;
    std::int64_t ane = 0;
    std::int64_t silent = 0;
    std::int64_t skipped = 0;
};

inline ProtectorStatus statusOf(const ProtectorStats& s) {
    return {s.rounds, s.steps,  s.rtfs.empty() ? 0.0 : s.rtfs.back(), s.overruns, s.ane,
            s.silent, s.skipped};
}

} // namespace vvx::engine
