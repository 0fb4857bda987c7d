/*
 * Tests a serial queue that runs tasks one at a time on a named thread of its own. async and after
 * post work, sync waits for a result and rethrows, and timer handles cancel delayed work. Work is
 * driven from the test thread, from the queue's own tasks and from several poster threads. The
 * tests check order, the thread name and what destruction runs or drops.
 */
#include "platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vvx::platform::SerialQueue;
using vvx::platform::TimerHandle;

namespace {

// One hour in the nanoseconds that after takes, far later than any test lasts.
constexpr std::int64_t oneHour = 3600LL * 1000 * 1000 * 1000;

// Linux keeps at most 15 characters of a thread name plus the terminator, hence 16 bytes.
std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

} // namespace

TEST(SerialQueue, RunsTasksInPostingOrderOnItsOwnNamedThread) {
    SerialQueue queue("veilvox.devices");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    // The sync is posted after the 100 async tasks, so they have all run by the time it returns.
    const auto [name, current] =
        queue.sync([&] { return std::pair(threadName(), queue.isCurrent()); });
    EXPECT_EQ(name, "veilvox.devices");
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 100);
}

TEST(SerialQueue, LongNamesAreCutToWhatLinuxKeeps) {
    SerialQueue queue("veilvox.stick-flash");
    EXPECT_EQ(queue.name(), "veilvox.stick-flash");
    // veilvox.stick-flash has 19 characters; the thread keeps the first 15, while name() keeps
    // them all.
    EXPECT_EQ(queue.sync(threadName), "veilvox.stick-f");
}

TEST(SerialQueue, SyncReturnsTheResultAndRethrows) {
    SerialQueue queue("test");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return std::string("still serving"); }), "still serving");
}

TEST(SerialQueue, SyncFromItsOwnThreadIsAnErrorNotADeadlock) {
    SerialQueue queue("test");
    // A sync from a task on the same queue would wait for itself, so it throws logic_error
    // instead, whether the outer task came by sync or async.
    EXPECT_THROW(queue.sync([&] { queue.sync([] {}); }), std::logic_error);

    std::promise<std::string> message;
    queue.async([&] {
        try {
            queue.sync([] {});
            message.set_value("no error");
        } catch (const std::logic_error& e) {
            message.set_value(e.what());
        }
    });
    // The async case reports through a promise because its exception stays on the queue's thread.
    EXPECT_EQ(message.get_future().get(), "SerialQueue \"test\": sync called from its own thread");

    SerialQueue other("other");
    EXPECT_EQ(queue.sync([&] { return other.sync([] { return 7; }); }), 7)
        << "sync onto another queue is fine";
}

TEST(SerialQueue, DelayedTasksRunInDueOrder) {
    SerialQueue queue("test");
    std::string trace;
    std::promise<void> done;
    queue.sync([&] {
        // Posted from the queue, so none can run before all are in. Due times are taken when
        // posting; the 100 ms steps dwarf the time between the calls, even under sanitizers.
        queue.after(200'000'000, [&] {
            trace += "c";
            done.set_value();
        });
        queue.after(100'000'000, [&] { trace += "b"; });
        queue.after(0, [&] { trace += "a1"; });
        // a2's delay is below a1's, yet a1 runs first: a negative delay does not jump ahead of a
        // zero delay posted before it.
        queue.after(-5, [&] { trace += "a2"; });
    });
    done.get_future().wait();
    EXPECT_EQ(queue.sync([&] { return trace; }), "a1a2bc");
}

TEST(SerialQueue, CancelledDelayedTaskNeverRuns) {
    SerialQueue queue("test");
    std::atomic<bool> ran{false};
    std::promise<void> done;
    queue.sync([&] {
        // Both are due at once and line up in posting order; the first is cancelled in between.
        queue.after(0, [&] { ran = true; }).cancel();
        queue.after(0, [&] { done.set_value(); });
    });
    done.get_future().wait();
    EXPECT_FALSE(ran);

    // Cancelled from another thread well before it is due.
    TimerHandle late = queue.after(oneHour, [&] { ran = true; });
    late.cancel();
    EXPECT_TRUE(late.isCancelled());
    // Cancelling a task that already ran changes nothing.
    std::promise<void> ranOnce;
    TimerHandle early = queue.after(0, [&] { ranOnce.set_value(); });
    ranOnce.get_future().wait();
    early.cancel();
    early.cancel();
}

// Destroying the queue runs every plain task posted before it, including one posted by a task
// during shutdown, so count ends at 1000 + 1000. The hour-long timer is dropped without running
// and its captures are freed.
TEST(SerialQueue, DestructionRunsPostedTasksAndDropsDelayedOnes) {
    std::atomic<int> count{0};
    auto timerCapture = std::make_shared<int>(0);
    {
        SerialQueue queue("test");
        queue.async([&] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
        for (int i = 0; i < 1000; ++i)
            queue.async([&] { ++count; });
        queue.async([&] { queue.async([&] { count += 1000; }); });
        queue.after(oneHour, [&count, timerCapture] { count = -1; });
        EXPECT_EQ(timerCapture.use_count(), 2);
    } // must not wait an hour
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(timerCapture.use_count(), 1) << "the dropped task is released";
}

TEST(SerialQueue, ConcurrentPostersFromManyThreadsEachKeepTheirOrder) {
    constexpr int threads = 4, perThread = 5000;
    SerialQueue queue("test");
    std::vector<std::vector<int>> seen(threads); // touched only on the queue
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each thousandth post is a sync, each i divisible by 7 goes through after with a
                // negated value, and the rest go through async. None of the sync values 999 to
                // 4999 is a multiple of 7.
                if (i % 1000 == 999)
                    queue.sync([&, t, i] { seen[t].push_back(i); });
                else if (i % 7 == 0)
                    queue.after(0, [&, t, i] { seen[t].push_back(-i); });
                else
                    queue.async([&, t, i] { seen[t].push_back(i); });
            }
        });
    for (auto& p : posters)
        p.join();
    std::promise<void> done;
    // Waiting for one more zero-delay task, posted after all the posters finished, lets their
    // zero-delay tasks run first.
    queue.after(0, [&] { done.set_value(); });
    done.get_future().wait();
    queue.sync([&] {
        for (int t = 0; t < threads; ++t) {
            ASSERT_EQ(seen[t].size(), std::size_t(perThread)) << t;
            // Plain tasks keep their order among themselves, and so do delayed ones.
            int lastPlain = -1, lastDelayed = 1;
            for (int v : seen[t]) {
                // Delayed values are zero or negative, so they must keep falling; plain values,
                // syncs included, must keep rising.
                if (v > 0 && v % 7 != 0) {
                    EXPECT_GT(v, lastPlain);
                    lastPlain = v;
                } else {
                    EXPECT_LT(v, lastDelayed);
                    lastDelayed = v;
                }
            }
        }
    });
}
