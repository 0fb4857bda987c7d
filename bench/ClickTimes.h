#pragma once
// Times repeated clicks through a live path and reports the median, for the latency benchmarks.

#include "tests/support/PipeFeeder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vvx::bench {

// Sends count clicks, gap apart, and returns the round trips of those that came back, in
// milliseconds, sorted.
inline std::vector<double> clickMillis(testing::PipeFeeder& feeder, engine::SPSCRing& heard,
                                       int count, std::chrono::milliseconds gap, float threshold) {
    std::vector<double> millis;
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(gap);
        const auto nanos = testing::timeOneClick(feeder, heard, threshold);
        if (nanos >= 0) millis.push_back(static_cast<double>(nanos) / 1e6);
    }
    std::sort(millis.begin(), millis.end());
    return millis;
}

// Sends count clicks, gap apart, and reports the median round trip as the iteration's time
// with min, max and lost clicks as counters. False when no click came back.
inline bool timeClicks(benchmark::State& state, testing::PipeFeeder& feeder,
                       engine::SPSCRing& heard, int count, std::chrono::milliseconds gap,
                       float threshold) {
    const std::vector<double> millis = clickMillis(feeder, heard, count, gap, threshold);
    if (millis.empty()) {
        state.SkipWithError("no click came back");
        return false;
    }
    const double median = millis[millis.size() / 2];
    state.SetIterationTime(median / 1e3);
    state.counters["median_ms"] = median;
    state.counters["min_ms"] = millis.front();
    state.counters["max_ms"] = millis.back();
    state.counters["lost_clicks"] = count - static_cast<double>(millis.size());
    return true;
}

} // namespace vvx::bench
