/*
 * Tests a single-producer single-consumer ring of floats: capacity rounding, partial writes when
 * full, wrap-around, empty and non-positive counts, and a two-thread stress run. write returns how
 * many samples it stored and read how many it copied. Neither call waits. written and consumed
 * keep running totals that count only what actually moved.
 */
#include "engine/io/SPSCRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using vvx::engine::SPSCRing;

TEST(SPSCRing, CapacityIsNextPowerOfTwo) {
    struct Case {
        std::int64_t requested, capacity;
    };
    // Requests at or below one give one. 96000 lies between 2^16 and 2^17, so it rounds up to
    // 131072.
    for (auto c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{3, 4}, Case{4, 4}, Case{96000, 131072},
                   Case{160000, 262144}}) {
        EXPECT_EQ(SPSCRing(c.requested).capacity(), c.capacity) << c.requested;
    }
}

TEST(SPSCRing, WriteStoresOnlyWhatFitsAndReadsBackInOrder) {
    SPSCRing ring(8);
    std::vector<float> first(4, -1.f);
    ASSERT_EQ(ring.write(first), 4);
    std::vector<float> ten(10);
    std::iota(ten.begin(), ten.end(), 0.f);
    // Only four slots are free after the first write, so 0..3 are stored and 4..9 are dropped
    // without blocking.
    EXPECT_EQ(ring.write(ten), 4);
    float out[8];
    ASSERT_EQ(ring.read(out, 8), 8);
    EXPECT_EQ(std::vector<float>(out + 4, out + 8), (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(ring.written(), 8);
    EXPECT_EQ(ring.consumed(), 8);
}

TEST(SPSCRing, WrapsAroundAsOneContinuousRun) {
    SPSCRing ring(8);
    float scratch[8];
    std::vector<float> a{1, 2, 3, 4, 5, 6};
    ring.write(a);
    ring.read(scratch, 5);
    std::vector<float> b{7, 8, 9, 10, 11};
    // After six written and five read, only the sample 6 remains. The five new samples run past
    // the end of storage and continue from its start.
    ASSERT_EQ(ring.write(b), 5);
    ASSERT_EQ(ring.read(scratch, 8), 6);
    EXPECT_EQ(std::vector<float>(scratch, scratch + 6), (std::vector<float>{6, 7, 8, 9, 10, 11}));
}

TEST(SPSCRing, EmptyRingReadsAndDiscardsNothing) {
    SPSCRing ring(4);
    float out[4];
    EXPECT_EQ(ring.read(out, 4), 0);
    EXPECT_EQ(ring.discard(3), 0);
    EXPECT_EQ(ring.written(), 0);
    EXPECT_EQ(ring.consumed(), 0);
    float in[3] = {1, 2, 3};
    ring.write(in, 3);
    EXPECT_EQ(ring.discard(10), 3);
    EXPECT_EQ(ring.available(), 0);
    // A negative or zero count moves nothing in either direction.
    EXPECT_EQ(ring.read(out, -1), 0);
    EXPECT_EQ(ring.write(in, 0), 0);
}

// Runs under TSan in CI: a data race or a lost/duplicated/reordered sample fails it.
TEST(SPSCRing, TwoThreadStressDeliversEverySampleInOrder) {
    SPSCRing ring(1024);
    constexpr std::int64_t total = 2'000'000;
    std::thread producer([&] {
        // Neither 97 nor 61 divides 1024, so writes and reads straddle the wrap point at shifting
        // offsets.
        float block[97];
        std::int64_t next = 0;
        while (next < total) {
            std::int64_t n = std::min<std::int64_t>(97, total - next);
            // Values repeat every 2^24, so each one stays exactly representable as a float and the
            // equality check stays exact.
            for (std::int64_t i = 0; i < n; ++i)
                block[i] = static_cast<float>((next + i) % 16777216);
            std::int64_t done = 0;
            // A write stores less than asked when the ring is full, so the producer loops until
            // its whole block is in.
            while (done < n)
                done += ring.write(block + done, n - done);
            next += n;
        }
    });
    std::int64_t expected = 0;
    bool inOrder = true;
    float block[61];
    while (expected < total) {
        std::int64_t got = ring.read(block, 61);
        for (std::int64_t i = 0; i < got; ++i, ++expected)
            inOrder = inOrder && block[i] == static_cast<float>(expected % 16777216);
        EXPECT_LE(ring.available(), ring.capacity());
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.written(), total);
    EXPECT_EQ(ring.consumed(), total);
}
