#pragma once
// The median and the 95th percentile of a benchmark's measurements, as its counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace vvx::bench {

// Nearest rank; -1 for no values.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Counters key_p50_ms and key_p95_ms, for values in milliseconds.
inline void putPercentiles(benchmark::State& state, const std::string& key,
                           const std::vector<double>& values) {
    state.counters[key + "_p50_ms"] = percentile(values, 0.5);
    state.counters[key + "_p95_ms"] = percentile(values, 0.95);
}

} // namespace vvx::bench
