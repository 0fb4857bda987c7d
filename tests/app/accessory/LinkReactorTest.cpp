/*
 * Exercises LinkReactor in three ways. Timers on a manual clock fire only once due and in due
 * order, and a cancelled timer never fires. A handler that unwatches another descriptor stops that
 * descriptor's event already pending in the same batch. Tasks posted from other threads run on the
 * thread inside run() until stop().
 */
#include "app/accessory/LinkReactor.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vvx::accessory {
namespace {

// One millisecond in the nanoseconds that postAfter and ManualClock::advance take.
constexpr std::int64_t kMs = 1'000'000;

TEST(LinkReactor, TimersRunInVirtualTimeInDueOrderAndCancel) {
    testing::ManualClock clock;
    LinkReactor reactor(clock);
    std::vector<int> ran;
    reactor.postAfter(300 * kMs, [&] { ran.push_back(3); });
    reactor.postAfter(100 * kMs, [&] { ran.push_back(1); });
    auto cancelled = reactor.postAfter(200 * kMs, [&] { ran.push_back(2); });
    cancelled.cancel();
    // Timers were posted as 300 then 100, so the 100 firing first shows due order, not post order.
    // The cancelled 200 never fires, even after the clock passes it.
    reactor.runOnce(0);
    EXPECT_TRUE(ran.empty());
    clock.advance(150 * kMs);
    reactor.runOnce(0);
    EXPECT_EQ(ran, std::vector<int>{1});
    clock.advance(10'000 * kMs);
    reactor.runOnce(0);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(LinkReactor, UnwatchingInsideAHandlerStopsItsEvents) {
    testing::ManualClock clock;
    LinkReactor reactor(clock);
    // An eventfd created with count 1 is readable at once, so both descriptors are ready in the
    // first pass.
    int a = ::eventfd(1, EFD_NONBLOCK), b = ::eventfd(1, EFD_NONBLOCK);
    int calls = 0;
    // Whichever runs first removes the other, whose event is already in the same batch.
    reactor.watch(a, EPOLLIN, [&](std::uint32_t) {
        ++calls;
        reactor.unwatch(b);
        reactor.unwatch(a);
    });
    reactor.watch(b, EPOLLIN, [&](std::uint32_t) {
        ++calls;
        reactor.unwatch(a);
        reactor.unwatch(b);
    });
    reactor.runOnce(100);
    // A second pass shows that the removed descriptor's event is not delivered later.
    reactor.runOnce(0);
    EXPECT_EQ(calls, 1);
    ::close(a);
    ::close(b);
}

TEST(LinkReactor, TasksPostedFromOtherThreadsRunOnTheLoopThread) {
    LinkReactor reactor(platform::SystemClock::instance());
    std::atomic<int> count{0};
    std::thread loop([&] { reactor.run(); });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                reactor.post([&] { count.fetch_add(1, std::memory_order_relaxed); });
            reactor.postAfter(kMs, [&] { count.fetch_add(1, std::memory_order_relaxed); });
        });
    for (auto& p : posters)
        p.join();
    std::atomic<bool> done{false};
    reactor.postAfter(20 * kMs, [&] {
        done = true;
        reactor.stop();
    });
    loop.join();
    EXPECT_TRUE(done);
    // Each of four threads adds 1000 posts and one 1 ms timer, so 4 * 1001 = 4004. The stop timer,
    // due 20 ms after every poster joined, falls due after all of them.
    EXPECT_EQ(count.load(), 4004);
}

} // namespace
} // namespace vvx::accessory
