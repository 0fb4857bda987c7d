#include "platform/Wakeup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vvx::platform::Wakeup;

namespace {

constexpr std::int64_t kLongWait = 30'000'000'000; // a lost notify would sleep this long

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A notify that comes between taking the ticket and going to sleep wakes the sleeper at once;
// one that came before the ticket does not.
TEST(Wakeup, ANotifyAfterTheTicketIsNeverLost) {
    Wakeup wakeup;
    const Wakeup::Ticket ticket = wakeup.ticket();
    wakeup.notify();
    const auto start = std::chrono::steady_clock::now();
    wakeup.wait(ticket, kLongWait);
    EXPECT_LT(secondsSince(start), 10.0);

    const Wakeup::Ticket later = wakeup.ticket();
    const auto before = std::chrono::steady_clock::now();
    wakeup.wait(later, 20'000'000); // nothing new: the bound ends it
    EXPECT_GE(secondsSince(before), 0.015);
}

// A producer hands items over one at a time and the consumer sleeps whenever it has caught up:
// every item arrives, and no handover waits for the long bound.
TEST(Wakeup, AConsumerThatSleepsWhenIdleSeesEveryItem) {
    constexpr int kItems = 2000;
    Wakeup wakeup;
    std::atomic<int> produced{0};
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
            produced.store(i + 1, std::memory_order_release);
            wakeup.notify();
            if (i % 16 == 0) std::this_thread::yield();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int seen = 0;
    while (seen < kItems) {
        const Wakeup::Ticket ticket = wakeup.ticket();
        const int now = produced.load(std::memory_order_acquire);
        if (now > seen) {
            seen = now;
            continue;
        }
        wakeup.wait(ticket, kLongWait);
    }
    producer.join();
    EXPECT_EQ(seen, kItems);
    EXPECT_LT(secondsSince(start), 10.0);
}
