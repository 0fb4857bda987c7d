#include "engine/io/SPSCRing.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

using vvx::engine::SPSCRing;

// Samples moved per second through one ring, write then read on one thread, in 480-sample
// blocks (10 ms at 48 kHz).
static void BM_RingWriteRead(benchmark::State& state) {
    SPSCRing ring(8192);
    std::vector<float> block(480, 0.5f);
    std::vector<float> out(480);
    for (auto _ : state) {
        ring.write(block);
        benchmark::DoNotOptimize(ring.read(out.data(), 480));
    }
    state.SetItemsProcessed(state.iterations() * 480);
}
BENCHMARK(BM_RingWriteRead);

// The same across two threads, as the audio path uses it.
static void BM_RingTwoThreads(benchmark::State& state) {
    constexpr std::int64_t perIteration = 1 << 20;
    for (auto _ : state) {
        SPSCRing ring(16384);
        std::thread producer([&] {
            std::vector<float> block(480, 0.25f);
            std::int64_t sent = 0;
            while (sent < perIteration)
                sent += ring.write(block.data(), std::min<std::int64_t>(480, perIteration - sent));
        });
        std::vector<float> out(480);
        std::int64_t got = 0;
        while (got < perIteration)
            got += ring.read(out.data(), 480);
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * perIteration);
}
BENCHMARK(BM_RingTwoThreads)->UseRealTime();
