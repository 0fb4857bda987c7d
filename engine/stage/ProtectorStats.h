#pragma once
// Running statistics of a protection stage; reading a stage's stats returns a copy. Every stage
// counts rounds, their seconds and real-time factors; the other fields are absent until a stage
// measures them (the reshaping stage never does), so nothing reports them as measured zeros.

#include <cstdint>
#include <optional>
#include <vector>

namespace vvx::engine {

struct ProtectorStats {
    std::optional<std::int64_t> modelRounds;
    std::int64_t rounds = 0;
    double seconds = 0;
    std::optional<double> modelSeconds;
    std::vector<double> rtfs;
    std::vector<double> modelRtfs;
    std::optional<std::int64_t> modelOverruns;
    std::optional<std::int64_t> overruns;
    std::optional<std::int64_t> skipped;
    std::optional<std::int64_t> silent;
    std::optional<std::int64_t> nonFinite;
    std::optional<std::int64_t> steps;
    std::optional<std::int64_t> shortBudget;
    std::optional<float> score;
    std::optional<std::int64_t> ane;
    std::optional<double> auxSeconds;
    std::optional<double> modelEvalSeconds;
    std::optional<double> emitSeconds;
    std::optional<double> finishSeconds;
    std::optional<double> cpuSeconds;
};

} // namespace vvx::engine
