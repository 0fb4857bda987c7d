// Values one thread publishes and others read: a reader gets one whole publication or another,
// never parts of two.

#include "engine/io/Snapshot.h"
#include "engine/io/StreamClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace vvx::engine {
namespace {

struct Wide {
    std::int64_t a = 0;
    double b = 0;
    std::int64_t c = 0;
    std::int32_t d = 0;
};

TEST(SnapshotTest, ConcurrentReadersSeeWholePublicationsInOrder) {
    Snapshot<Wide> snapshot;
    EXPECT_EQ(snapshot.read().a, 0);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> torn{0}, backwards{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::int64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const Wide w = snapshot.read();
                if (w.b != static_cast<double>(w.a) || w.c != -w.a ||
                    w.d != static_cast<std::int32_t>(w.a))
                    ++torn;
                if (w.a < last) ++backwards;
                last = w.a;
            }
        });
    for (std::int64_t i = 1; i <= 200000; ++i)
        snapshot.publish({i, static_cast<double>(i), -i, static_cast<std::int32_t>(i)});
    done.store(true, std::memory_order_release);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(snapshot.read().a, 200000);
}

// A reader of the clock always gets the anchor and the frame count of one delivery: with every
// delivery re-anchored 1 ms later than the last, the anchor tells which delivery it was.
TEST(SnapshotTest, ConcurrentClockReadersSeeTheAnchorOfTheFramesTheyCount) {
    StreamClock clock(1000);
    std::atomic<bool> done{false};
    std::atomic<int> mismatched{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            const auto time = clock.timeOfSample(0);
            const auto frames = clock.frames();
            if (!time) continue;
            // frames only grow, so the delivery it counts is no older than the anchor's.
            const auto delivery = static_cast<std::int64_t>(std::llround(*time * 1000.0 - 1000.0));
            if (frames < (delivery + 1) * 10) ++mismatched;
        }
    });
    for (std::int64_t k = 0; k < 100000; ++k) // delivery k: 10 frames, sample 0 at 1 s + k ms
        clock.advance(1'000'000'000 + k * 10'000'000 + k * 1'000'000, 10);
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(mismatched.load(), 0);
}

} // namespace
} // namespace vvx::engine
