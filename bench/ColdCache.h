#pragma once
// Cold-cache timing for the benchmarks: a walk over a buffer larger than the caches to flush,
// and the calling thread's CPU time, so that on a shared machine a pass the scheduler
// interrupts is not counted long.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace vvx::bench {

// Walks a buffer of the given size, one store per cache line (2 MiB: the core's L1 and L2;
// 64 MiB: the shared L3 as well).
class CacheFlusher {
  public:
    explicit CacheFlusher(std::int64_t mebibytes)
        : lines_(static_cast<std::size_t>(mebibytes) * 1024 * 1024 / 64) {}
    void flush() {
        ++round_;
        for (auto& line : lines_)
            line.value[0] = round_;
        benchmark::DoNotOptimize(lines_.data());
        benchmark::ClobberMemory();
    }

  private:
    struct alignas(64) Line {
        std::uint64_t value[8];
    };
    std::vector<Line> lines_;
    std::uint64_t round_ = 0;
};

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Times one call after a flush of state.range(0) MiB; the flush itself is not counted.
template <typename Pass> void coldPasses(benchmark::State& state, Pass&& pass) {
    CacheFlusher flusher(state.range(0));
    for (auto _ : state) {
        flusher.flush();
        const double start = threadCpuSeconds();
        pass();
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

} // namespace vvx::bench
