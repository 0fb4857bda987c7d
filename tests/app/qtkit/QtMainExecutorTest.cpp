// The main executor on Qt's loop, with posts from several threads at once: each runs once, on
// the loop's thread, in its thread's order, also when the loop ends while threads still post.
#include "app/qtkit/QtMainExecutor.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vvx::app {
namespace {

// Four threads each post 2000 tasks, 8000 in all, so the threads' posts interleave with one
// another and, in the second test, with the loop running and ending.
constexpr int kThreads = 4;
constexpr int kPostsEach = 2000;

class QtMainExecutorTest : public ::testing::Test {
  protected:
    int argc = 1;
    // The arguments are fixture members declared before application, so they are built first and
    // outlive it; QCoreApplication keeps references to argc and argv for its whole life.
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    QtMainExecutor main;
    // The fixture is built on the thread that later calls exec, so this is the loop's thread.
    const std::thread::id loopThread = std::this_thread::get_id();
    // Touched only by tasks, so only on the loop's thread.
    std::vector<std::vector<int>> seen = std::vector<std::vector<int>>(kThreads);
    // Each task ORs in its own check, so this stays false only if every task ran on loopThread.
    bool offThread = false;

    // With go null the threads post at once; with go set they spin until it turns true. The
    // threads come back unjoined, and each caller joins them before the fixture is destroyed.
    std::vector<std::thread> startPosting(std::atomic<bool>* go = nullptr) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([this, t, go] {
                while (go && !go->load())
                    std::this_thread::yield();
                for (int i = 0; i < kPostsEach; ++i)
                    main.post([this, t, i] {
                        offThread |= std::this_thread::get_id() != loopThread;
                        seen[static_cast<std::size_t>(t)].push_back(i);
                    });
            });
        return threads;
    }
    // A lost, repeated or reordered task leaves some list with the wrong size or a value out of
    // place; ASSERT stops at the first mismatch rather than reporting thousands.
    void expectEachRanOnceInOrder() {
        EXPECT_FALSE(offThread);
        for (const auto& one : seen) {
            ASSERT_EQ(one.size(), static_cast<std::size_t>(kPostsEach));
            for (int i = 0; i < kPostsEach; ++i)
                ASSERT_EQ(one[static_cast<std::size_t>(i)], i);
        }
    }
};

TEST_F(QtMainExecutorTest, PostsFromOtherThreadsRunOnTheLoopInOrder) {
    // Joining before exec queues all 8000 tasks before the quit task.
    auto threads = startPosting();
    for (auto& thread : threads)
        thread.join();
    // Posted after every other task: it runs last.
    main.post([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    expectEachRanOnceInOrder();
}

TEST_F(QtMainExecutorTest, NoneLostWhenTheLoopEndsWhileThreadsPost) {
    std::atomic<bool> go = false;
    // The first task on the loop releases the threads, so every post happens after exec has
    // started.
    auto threads = startPosting(&go);
    main.post([&] {
        go = true;
        // The loop quits about 1 ms later, while the threads are most likely still posting.
        QTimer::singleShot(1, [] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    for (auto& thread : threads)
        thread.join();
    // Tasks posted after quit, or not reached before it, must run here, on this same thread, for
    // the check below to pass.
    main.drain();
    expectEachRanOnceInOrder();
}

TEST_F(QtMainExecutorTest, DelayedTasksRunInTimeOrderUnlessCancelled) {
    std::vector<int> order;
    std::thread([&] {
        // Delays are in nanoseconds: 30 ms, 10 ms (cancelled at once), 20 ms, and the quit at 40
        // ms, after both survivors; so order should be 2, then 3.
        main.postAfter(30'000'000, [&] { order.push_back(3); });
        main.postAfter(10'000'000, [&] { order.push_back(1); }).cancel();
        main.postAfter(20'000'000, [&] { order.push_back(2); });
        main.postAfter(40'000'000, [] { QCoreApplication::quit(); });
    }).join();
    QCoreApplication::exec();
    EXPECT_EQ(order, (std::vector{2, 3}));
}

} // namespace
} // namespace vvx::app
