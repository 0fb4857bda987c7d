/*
 * Drives Router against a fake engine, a hand-moved clock and two manual executors, and checks
 * which engine calls each request causes, on which thread, in what order, and which states, errors
 * and timing log lines are published. A submit may silence the audible stream on the calling
 * thread; the rest runs on the router's queue, and states reach the owner only when the main
 * executor runs. Tests flush the queue before reading the engine log and run main before reading
 * states, and timing lines come from tasks on the background executor.
 */
#include "app/control/Router.h"
#include "engine/EngineError.h"
#include "platform/Log.h"
#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vvx::control;
using vvx::platform::LogCapture;
using vvx::platform::ManualExecutor;
using State = Router::State;

// Uptime the test moves by hand, from any thread.
class FakeClock final : public vvx::platform::Clock {
  public:
    // Starts at one second so a zero firstAudible reading is distinguishable from a real
    // timestamp.
    std::int64_t nowNanos() const noexcept override { return now.load(); }
    void advanceMs(std::int64_t ms) { now += ms * 1'000'000; }
    std::atomic<std::int64_t> now{1'000'000'000};
};

// Records every call in order; a start can be made to fail once.
class FakeEngine final : public RouterEngine {
  public:
    // Returns a copy of the log under the mutex, since the queue thread appends while the test
    // reads.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return log;
    }
    // Returns the calls so far and clears them, so each check sees only what happened since the
    // last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }
    void note(std::string call) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(call));
    }

    vvx::engine::AudioDevice audioDevice(std::uint32_t id) override {
        // Each device lookup moves the clock by resolveMs, which is how the timing test makes up
        // its queued time: two lookups at 6 ms give 12 ms.
        clock->advanceMs(resolveMs);
        return {id, "Device " + std::to_string(id), 1, 1, 48000};
    }

    struct Session final : RouterEngine::Session {
        FakeEngine& engine;
        SessionSpec spec;
        Session(FakeEngine& e, SessionSpec s) : engine(e), spec(std::move(s)) {}
        void start() override {
            engine.note("session.start");
            // exchange(false) makes the failure happen once, so a later start succeeds without
            // resetting the flag.
            if (engine.failNextStart.exchange(false))
                throw vvx::engine::EngineError("start output failed: Access denied (-1)");
        }
        void stop() override { engine.note("session.stop"); }
        void silence() override { engine.note("session.silence"); }
        std::int64_t firstAudible() const override { return first.load(); }
        std::atomic<std::int64_t> first{0};
    };
    std::unique_ptr<RouterEngine::Session> makeSession(const SessionSpec& spec) override {
        // Strength is cut to four characters, so 0.82f prints as "0.82", and " echo" is appended
        // only when echo cancellation is on.
        note("session.make " + std::to_string(spec.input.id) + ">" +
             std::to_string(spec.output.id) + " " + std::to_string(spec.strength).substr(0, 4) +
             (spec.echoCancellation ? " echo" : ""));
        lastSession = spec;
        auto made = std::make_unique<Session>(*this, spec);
        // The router owns the session; this raw pointer only lets tests set first, and it dangles
        // once the router drops that session.
        lastSessionMade = made.get();
        return made;
    }

    struct PassThrough final : RouterEngine::PassThrough {
        FakeEngine& engine;
        std::atomic<std::int64_t> first{0};
        explicit PassThrough(FakeEngine& e) : engine(e) {}
        void start() override {
            // Advancing the clock by openMs before logging stands in for the time opening the
            // devices takes.
            engine.clock->advanceMs(engine.openMs);
            engine.note("pt.start");
            // The hook runs inside start() on the queue thread, so a hook that blocks holds the
            // whole queue.
            if (engine.onPassThroughStart) engine.onPassThroughStart();
        }
        void stop() override { engine.note("pt.stop"); }
        void silence() override {
            // Silences on the test thread are tagged "(caller)" to tell a submit-time silence from
            // one made on the queue.
            engine.note(std::this_thread::get_id() == engine.testThread ? "pt.silence (caller)"
                                                                        : "pt.silence");
        }
        std::int64_t firstAudible() const override { return first.load(); }
    };
    std::unique_ptr<RouterEngine::PassThrough>
    makePassThrough(const PassThroughSpec& spec) override {
        note("pt.make " + std::to_string(spec.input.id) + ">" + std::to_string(spec.output.id));
        lastPassThroughSpec = spec;
        auto made = std::make_unique<PassThrough>(*this);
        lastPassThrough = made.get();
        return made;
    }

    std::mutex mutex;
    std::vector<std::string> log;
    std::atomic<bool> failNextStart{false};
    SessionSpec lastSession;
    Session* lastSessionMade = nullptr;
    PassThroughSpec lastPassThroughSpec;
    PassThrough* lastPassThrough = nullptr;
    FakeClock* clock = nullptr;
    std::int64_t resolveMs = 0;
    std::int64_t openMs = 0;
    std::function<void()> onPassThroughStart;
    // Recorded when the engine is built, which happens on the test thread as part of the fixture.
    std::thread::id testThread = std::this_thread::get_id();
};

struct RouterFixture : ::testing::Test {
    FakeClock clock;
    FakeEngine engine;
    ManualExecutor main;
    ManualExecutor background;
    // Declared after the clock, engine and executors it refers to, so they exist before the router
    // and outlive it.
    Router router{engine, main, clock, background};
    std::vector<State> states;
    std::vector<std::string> errors;

    RouterFixture() {
        // Set here rather than at member initialization because engine precedes clock-dependent
        // work only once the fixture is built.
        engine.clock = &clock;
        router.setCallbacks({.onState = [this](State s) { states.push_back(s); },
                             .onEngineError = [this](const std::string& e) { errors.push_back(e); },
                             .onMeasured = {},
                             .onOverload = {}});
    }
    // Lets the router's queue finish, then delivers what it published.
    void settle() {
        router.flush();
        main.runPending();
    }
    std::vector<State> takeStates() { return std::exchange(states, {}); }

    // Every request uses input 3 and, unless withSink is false, sink 8, so logs read "3>8";
    // leaving the sink out is how the test asks for protection with nothing to feed.
    static Router::Request request(bool protect, bool listening,
                                   ProtectionLevel level = ProtectionLevel::balanced,
                                   bool withSink = true) {
        Router::Request r;
        r.input = Source{3, "Mic", false, 0};
        if (withSink) r.sink = Source{8, "Veilvox_Feed", true, 5};
        r.protect = protect;
        r.listening = listening;
        r.level = level;
        return r;
    }
};

TEST_F(RouterFixture, ASequenceOfRequestsAndWhatTheyCause) {
    using L = ProtectionLevel;
    struct Step {
        const char* what;
        Router::Request request;
        std::vector<std::string> onSubmit; // engine calls on the submitting thread
        std::vector<std::string> onQueue;  // engine calls once the queue ran
        std::vector<State> states;
        bool failStart = false;
    };
    // Strengths in the log follow the level: balanced 0.82, strong 0.90, very strong 1.00. A
    // repeated request calls nothing and publishes nothing, while a level change on a pass-through
    // republishes its state without touching the engine. After a failed start the same request is
    // not retried, and the final stop from an already stopped router still publishes stopped.
    const std::vector<Step> steps = {
        {"an app listens",
         request(false, true),
         {},
         {"pt.make 3>8", "pt.start"},
         {State::passthrough}},
        {"the same request", request(false, true), {}, {}, {}},
        {"listening, level changes: same pass-through",
         request(false, true, L::strong),
         {},
         {},
         {State::passthrough}},
        // What a switch replaces falls silent at once and stops once its successor runs.
        {"protect while listening",
         request(true, true, L::strong),
         {"pt.silence (caller)"},
         {"pt.silence", "session.make 3>8 0.90 echo", "session.start", "pt.stop"},
         {State::starting, State::protecting}},
        {"level change while protecting",
         request(true, true, L::veryStrong),
         {},
         {"session.silence", "session.make 3>8 1.00 echo", "session.start", "session.stop"},
         {State::protecting}},
        {"unprotect while listening",
         request(false, true),
         {},
         {"session.silence", "pt.make 3>8", "pt.start", "session.stop"},
         {State::passthrough}},
        {"protect without a sink",
         request(true, true, L::balanced, false),
         {"pt.silence (caller)"},
         {"pt.stop"},
         {State::stopped}},
        {"protect, and the start fails",
         request(true, false),
         {},
         {"session.make 3>8 0.82 echo", "session.start", "session.stop"},
         {State::starting, State::stopped},
         true},
        {"the same request again", request(true, false), {}, {}, {}},
        {"an app listens again",
         request(false, true),
         {},
         {"pt.make 3>8", "pt.start"},
         {State::passthrough}},
        {"protect, and the start fails while the pass-through waits silenced",
         request(true, true),
         {"pt.silence (caller)"},
         {"pt.silence", "session.make 3>8 0.82 echo", "session.start", "session.stop", "pt.stop"},
         {State::starting, State::stopped},
         true},
        {"nobody listens, no protection", request(false, false), {}, {}, {State::stopped}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Set before submitting so only the session made for this step can fail to start.
        engine.failNextStart = step.failStart;
        // A new capture per step, so the log check sees only this step's lines.
        LogCapture log;
        router.submit(step.request);
        // What the submitting thread did is done before the queue gets to anything.
        router.flush();
        // Submit-time calls come before queue calls because the flush completes the queue only
        // after submit has returned.
        EXPECT_EQ(engine.take(), [&] {
            auto all = step.onSubmit;
            all.insert(all.end(), step.onQueue.begin(), step.onQueue.end());
            return all;
        }());
        // States are published through main, so they are read only after running it.
        main.runPending();
        EXPECT_EQ(takeStates(), step.states);
        if (step.failStart) {
            EXPECT_EQ(errors.back(), "start output failed: Access denied (-1)");
            EXPECT_TRUE(log.contains(
                "Veilvox: protection failed to start: start output failed: Access denied (-1)"));
        }
    }
    // Exactly the two steps with failStart set report an error.
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(RouterFixture, ProtectionStartsWithTheLevelsStrengthAndTheSessionTiming) {
    LogCapture log;
    router.submit(request(true, false, ProtectionLevel::strong));
    settle();
    const auto& spec = engine.lastSession;
    // strong maps to strength 0.90 and a start delay of 60 ms; gain and high-water are left to the
    // engine's automatic handling as the flags show.
    EXPECT_EQ(spec.strength, 0.90f);
    EXPECT_STREQ(spec.bounds.c_str(), "0:0.45,1000:1.2,2000:1.6");
    EXPECT_EQ(spec.prefillMs, 0);
    EXPECT_EQ(spec.startDelayMs, 60);
    EXPECT_EQ(spec.gainDB, 0);
    EXPECT_EQ(spec.highWaterMs, 0);
    EXPECT_TRUE(spec.autoHighWater);
    EXPECT_FALSE(spec.autoGain);
    EXPECT_TRUE(spec.echoCancellation);
    // The clock did not move during this start, hence 0.00 s.
    EXPECT_TRUE(log.contains("Veilvox: Strong low-latency protection started in 0.00 s"));

    auto noEcho = request(false, true);
    noEcho.echoCancellation = false;
    router.submit(noEcho);
    settle();
    EXPECT_EQ(engine.lastPassThroughSpec.startDelayMs, 20);
    EXPECT_EQ(engine.lastPassThroughSpec.highWaterMs, 60);
}

TEST_F(RouterFixture, SubmitsWhileTheQueueIsBusyAreCoalescedToTheLatest) {
    // The first pass-through takes its time to start; three requests arrive meanwhile.
    std::promise<void> release;
    std::promise<void> started;
    // Only the first pass-through start blocks; the flag lets later starts in the same test pass
    // straight through.
    engine.onPassThroughStart = [&, first = true]() mutable {
        if (!std::exchange(first, false)) return;
        started.set_value();
        release.get_future().wait();
    };
    router.submit(request(false, true));
    // Waits until the queue is inside the first start, so the next three submits all arrive while
    // it is busy.
    started.get_future().wait();
    router.submit(request(false, false));
    router.submit(request(false, true, ProtectionLevel::strong));
    router.submit(request(true, true, ProtectionLevel::veryStrong));
    release.set_value();
    settle();
    // Only the last of the three requests reaches the engine: no second pass-through and no strong
    // session are made, and the session has strength 1.00.
    EXPECT_EQ(engine.take(),
              (std::vector<std::string>{"pt.make 3>8", "pt.start", "pt.silence",
                                        "session.make 3>8 1.00 echo", "session.start", "pt.stop"}));
    EXPECT_EQ(takeStates(),
              (std::vector<State>{State::passthrough, State::starting, State::protecting}));
}

TEST_F(RouterFixture, ProtectThenUnprotectBeforeTheQueueRunsRestoresTheAudiblePassThrough) {
    router.submit(request(false, true));
    settle();
    engine.take();
    takeStates();
    // The user turns protection on and off again at once: the queue only sees the same
    // listening request it already handled, but the pass-through was silenced meanwhile.
    std::promise<void> release;
    // Blocking the queue holds both submits until release, so the queue only ever sees their net
    // request.
    router.queue().async([future = release.get_future().share()] { future.wait(); });
    router.submit(request(true, true));
    router.submit(request(false, true));
    release.set_value();
    settle();
    // The first submit silenced the pass-through on the caller, so the queue replaces it with a
    // new audible one, even though the request matches what it last handled.
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"pt.silence (caller)", "pt.silence",
                                                       "pt.make 3>8", "pt.start", "pt.stop"}));
    EXPECT_EQ(takeStates(), std::vector<State>{State::passthrough});

    // And it is audible: the next protect silences it on the submitting thread again.
    router.submit(request(true, true));
    // take() above cleared the log, so the first call recorded is this submit's own.
    EXPECT_EQ(engine.calls().front(), "pt.silence (caller)");
}

TEST_F(RouterFixture, ShutdownStopsARunningSessionAndPublishesNothing) {
    router.submit(request(true, false));
    settle();
    engine.take();
    takeStates();
    router.shutdown();
    // Read without a flush, so the stop happens within shutdown() on the calling thread.
    EXPECT_EQ(engine.take(), std::vector<std::string>{"session.stop"});
    router.flush();
    main.runPending();
    EXPECT_TRUE(takeStates().empty());

    // The same request as before shutdown starts protection again.
    router.submit(request(true, false));
    settle();
    EXPECT_EQ(engine.take(),
              (std::vector<std::string>{"session.make 3>8 0.82 echo", "session.start"}));
    EXPECT_EQ(takeStates(), (std::vector<State>{State::starting, State::protecting}));
}

TEST_F(RouterFixture, PassThroughTimingLine) {
    LogCapture log;
    // With 6 ms per device and 30 ms to open, the clock reads start + 42 ms after the pass-through
    // starts.
    engine.resolveMs = 6; // two devices resolved: 12 ms from the request to opening them
    engine.openMs = 30;
    router.submit(request(false, true));
    settle();
    ASSERT_NE(engine.lastPassThrough, nullptr);
    // Advancing the background executor does not move the fake clock; the timing task only checks
    // firstAudible on its own schedule.
    background.runPending();
    background.advance(50'000'000);
    EXPECT_FALSE(log.contains("pass-through from")) << "waits for the first audio";
    // First audio at start + 42 + 33 = start + 75 ms, which the log must report as 75 ms after the
    // request.
    engine.lastPassThrough->first = clock.nowNanos() + 33'000'000;
    background.advance(5'000'000);
    EXPECT_TRUE(log.contains("Veilvox: pass-through from Device 3: queued 12 ms, devices opened "
                             "in 30 ms, first audio 75 ms after the request"))
        << ::testing::PrintToString(log.lines());

    // No audio within 3 s.
    router.submit(request(false, true, ProtectionLevel::balanced, true));
    router.submit(request(true, true));
    router.submit(request(false, true, ProtectionLevel::strong));
    settle();
    background.runPending();
    // 2.99 s is still inside the window; the next 20 ms crosses 3 s and the timeout line appears.
    background.advance(2'990'000'000);
    EXPECT_FALSE(log.contains("not within 3 s"));
    background.advance(20'000'000);
    EXPECT_TRUE(log.contains("first audio not within 3 s after the request"));
}

// The figure a recorder of the output hears: from the click to the session's first audible
// sample, whatever the start took.
TEST_F(RouterFixture, ProtectionTimingLine) {
    LogCapture log;
    // Taken before submit, so the reported 180 ms counts from this reading regardless of how the
    // clock moves afterwards.
    const std::int64_t clicked = clock.nowNanos();
    engine.openMs = 500;
    router.submit(request(true, false));
    settle();
    ASSERT_NE(engine.lastSessionMade, nullptr);
    background.runPending();
    background.advance(50'000'000);
    EXPECT_FALSE(log.contains("protection from")) << "waits for the first audio";
    engine.lastSessionMade->first = clicked + 180'000'000;
    background.advance(5'000'000);
    EXPECT_TRUE(
        log.contains("Veilvox: protection from Device 3: first audio 180 ms after the request"))
        << ::testing::PrintToString(log.lines());
}

} // namespace
