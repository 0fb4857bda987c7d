/*
 * Keeps only the latest submitted Request and, on a serial queue, makes the engine match it.
 * process reads that request, compares it with what was last handled and calls protect,
 * passThrough or the stops. A switch first silences what runs through silenceRunning, starts its
 * successor, then stops the old objects, so the output device keeps a stream throughout. The
 * request, its timestamp and the audible pass-through are shared with the submitting thread under
 * their own mutexes. States and errors reach the callbacks on the main executor, and timing lines
 * are logged from the background executor.
 */
#include "app/control/Router.h"

#include "platform/Log.h"

#include <cstdio>
#include <exception>

namespace vvx::control {
namespace {

// 600 polls 5 ms apart give the 3 s that logFirstAudio waits for a first audible sample before it
// gives up.
constexpr std::int64_t timingPollNanos = 5'000'000;
constexpr int timingPolls = 600; // 3 s

// Formats one number into a 64-byte buffer; snprintf truncates anything longer.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Gives 0 when the clock did not move forward; e.g. from 2,000,000 to 9,500,000 ns gives 7.5 ms.
double millisBetween(std::int64_t from, std::int64_t to) {
    return from < to ? static_cast<double>(to - from) / 1e6 : 0.0;
}

// Both protection and pass-through need an input and a sink; without either, process stops
// everything.
bool hasDevices(const Router::Request& request) {
    return request.input && request.sink;
}

// Held weakly: the timing line never keeps what the router stopped, with its streams, alive.
template <class Running>
std::function<std::int64_t()> firstAudibleOf(std::shared_ptr<Running> running) {
    // Once the object is gone this reports 0, the same as "not heard yet", so the polling runs out
    // and logs "not within 3 s".
    return [weak = std::weak_ptr<Running>(running)]() -> std::int64_t {
        const auto alive = weak.lock();
        return alive ? alive->firstAudible() : 0;
    };
}

} // namespace

Router::Router(RouterEngine& engine, platform::Executor& main, const platform::Clock& clock,
               platform::Executor& background)
    : engine_(engine), main_(main), clock_(clock), background_(background) {}

Router::~Router() {
    // sync runs behind every task already queued, so the stops see the state those tasks left.
    queue_.sync([this] {
        stopProtection();
        stopPassthrough();
    });
}

void Router::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::make_shared<const Callbacks>(std::move(callbacks));
}

void Router::submit(const Request& request) {
    {
        std::lock_guard lock(requestMutex_);
        // The request is replaced, not queued: several submits before the queue runs collapse into
        // the latest one.
        request_ = request;
    }
    {
        std::lock_guard lock(requestedAtMutex_);
        // Stamped on each submit; protect and passThrough read it to time from the request to the
        // first audio.
        requestedAt_ = clock_.nowNanos();
    }
    if (request.protect) {
        // The plain voice falls silent now, not when the queue gets to the request; its stream
        // stays until protection's has started.
        std::lock_guard lock(audibleMutex_);
        if (audiblePassthrough_) {
            audiblePassthrough_->silence();
            audiblePassthrough_.reset();
            silenced_ = true;
        }
    }
    // One process per submit; a process that finds the request already handled returns at once.
    queue_.async([this] { process(); });
}

void Router::prepare(ProtectionLevel, std::int64_t) {
    // Only queues an empty task; the level and hop are not used.
    queue_.async([] {});
}

void Router::shutdown() {
    {
        std::lock_guard lock(requestMutex_);
        request_ = Request{};
    }
    queue_.sync([this] {
        stopProtection();
        stopPassthrough();
        // What was running is gone: an equal request later starts it again, and a process
        // still queued finds nothing to do.
        handled_ = Request{};
    });
}

void Router::process() {
    // Loops until the request read equals what was handled, so a submit that lands while protect
    // or passThrough runs is picked up before returning; each branch sets handled_ to the request
    // it acted on.
    for (;;) {
        Request request;
        {
            std::lock_guard lock(requestMutex_);
            request = request_;
        }
        bool silenced = false;
        {
            std::lock_guard lock(audibleMutex_);
            // Taking the flag clears it, so one silencing causes at most one restart of the
            // pass-through.
            silenced = std::exchange(silenced_, false);
        }
        // An equal request needs nothing, unless a protect-then-unprotect silenced the
        // pass-through that this listening request expects to hear.
        const bool listens = !request.protect && request.listening && hasDevices(request);
        if (handled_ == request && !(silenced && listens)) return;

        if (request.protect && hasDevices(request)) {
            protect(request);
        } else if (listens) {
            passThrough(request);
        } else {
            // Covers missing devices and a request that neither protects nor listens; e.g. protect
            // with no sink ends here and publishes stopped.
            stopProtection();
            stopPassthrough();
            handled_ = request;
            publish(State::stopped);
        }
    }
}

void Router::protect(const Request& request) {
    const auto input = engine_.audioDevice(request.input->id);
    const auto sink = engine_.audioDevice(request.sink->id);
    const bool wasRunning = session_ != nullptr;
    // Moves whatever runs out of session_ and passthrough_ and silences it; it keeps the output
    // stream until stopped below.
    Outgoing outgoing = silenceRunning();
    // Set before the start, so a failed start is not retried for an equal request; only a
    // different request tries again.
    handled_ = request;
    // wasRunning looks at session_ only, so a change from one session to the next publishes no
    // starting state.
    if (!wasRunning) publish(State::starting);

    const std::int64_t requested = requestedAt();
    const std::int64_t began = clock_.nowNanos();
    std::shared_ptr<RouterEngine::Session> session;
    try {
        RouterEngine::SessionSpec spec;
        spec.input = input;
        spec.output = sink;
        spec.strength = engine::stageStrength(request.level);
        spec.bounds = std::string(engine::kDefaultBounds);
        spec.prefillMs = 0;
        spec.startDelayMs = 60;
        spec.gainDB = 0;
        spec.highWaterMs = 0;
        spec.autoHighWater = true;
        spec.autoGain = false;
        spec.echoCancellation = request.echoCancellation;
        session = engine_.makeSession(spec);
        session->start();
    } catch (const std::exception& error) {
        // A session that was made but failed to start is stopped, then the outgoing objects, so
        // nothing is left playing and the state goes to stopped.
        if (session) session->stop();
        stop(outgoing);
        const std::string text = error.what();
        platform::logLine("Veilvox: protection failed to start: " + text);
        publish(State::stopped);
        reportError(text);
        return;
    }
    // The outgoing objects stop only after the new session has started, which keeps the output
    // device fed.
    stop(outgoing);
    platform::logLine("Veilvox: " + std::string(displayName(request.level)) +
                      " low-latency protection started in " +
                      format("%.2f", static_cast<double>(clock_.nowNanos() - began) / 1e9) + " s");
    // Copies the name and the request time into the task, so the polling reads nothing from the
    // router.
    background_.post([&background = background_, watched = firstAudibleOf(session),
                      name = input.name, requested] {
        logFirstAudio(background, watched, "Veilvox: protection from " + name + ": ", requested, 0);
    });
    session_ = std::move(session);
    publish(State::protecting);
}

void Router::passThrough(const Request& request) {
    const auto input = engine_.audioDevice(request.input->id);
    const auto sink = engine_.audioDevice(request.sink->id);
    handled_ = request;

    bool audible = false;
    {
        std::lock_guard lock(audibleMutex_);
        audible = audiblePassthrough_ != nullptr;
    }
    // A pass-through on the same device ids that is still audible is kept and only protection is
    // stopped; one silenced by a protecting submit fails the audible test and is rebuilt.
    const bool same =
        passthrough_ && passthrough_->input == input.id && passthrough_->sink == sink.id;
    if (same && audible) {
        stopProtection();
    } else {
        Outgoing outgoing = silenceRunning();
        const std::int64_t t0 = requestedAt();
        const std::int64_t t1 = clock_.nowNanos();
        std::shared_ptr<RouterEngine::PassThrough> made;
        try {
            // Start delay 20 ms and high water 60 ms, in PassThroughSpec's field order.
            made = engine_.makePassThrough({input, sink, 20, 60});
            made->start();
            // Recorded only once start succeeded; on failure passthrough_ stays empty, as
            // silenceRunning left it, and stopped is published below.
            passthrough_ = Running{made, input.id, sink.id};
            {
                std::lock_guard lock(audibleMutex_);
                audiblePassthrough_ = made;
            }
            // t0 is the submit, t1 the start of handling, t2 the devices open; the line shows
            // queue wait and open time, and the first-audio time is appended later.
            const std::int64_t t2 = clock_.nowNanos();
            std::string line = "Veilvox: pass-through from " + input.name + ": queued " +
                               format("%.0f", millisBetween(t0, t1)) + " ms, devices opened in " +
                               format("%.0f", millisBetween(t1, t2)) + " ms, ";
            background_.post([&background = background_, watched = firstAudibleOf(made),
                              line = std::move(line),
                              t0] { logFirstAudio(background, watched, line, t0, 0); });
        } catch (const std::exception& error) {
            // A failed pass-through is only logged; unlike protection, no error goes to the
            // callbacks.
            if (made) made->stop();
            platform::logLine(std::string("Veilvox: pass-through failed to start: ") +
                              error.what());
        }
        stop(outgoing);
    }
    publish(passthrough_ ? State::passthrough : State::stopped);
}

void Router::stopProtection() {
    if (!session_) return;
    session_->stop();
    session_.reset();
}

// Clears the audible pointer even when nothing runs, so a later protecting submit has nothing to
// silence.
void Router::stopPassthrough() {
    {
        std::lock_guard lock(audibleMutex_);
        audiblePassthrough_.reset();
    }
    if (!passthrough_) return;
    passthrough_->session->stop();
    passthrough_.reset();
}

Router::Outgoing Router::silenceRunning() {
    {
        std::lock_guard lock(audibleMutex_);
        audiblePassthrough_.reset();
    }
    // The exchanges leave both members empty, so the caller owns the outgoing objects and the
    // router holds nothing until a successor is stored.
    Outgoing outgoing{std::exchange(session_, nullptr), std::exchange(passthrough_, std::nullopt)};
    if (outgoing.session) outgoing.session->silence();
    if (outgoing.passthrough) outgoing.passthrough->session->silence();
    return outgoing;
}

void Router::stop(Outgoing& outgoing) {
    if (outgoing.session) outgoing.session->stop();
    if (outgoing.passthrough) outgoing.passthrough->session->stop();
    // Emptied so a second stop on the same Outgoing does nothing.
    outgoing = {};
}

std::int64_t Router::requestedAt() {
    std::lock_guard lock(requestedAtMutex_);
    return requestedAt_;
}

void Router::publish(State state) {
    // The task keeps its own reference to the callbacks set when it was posted and calls them on
    // the main executor.
    main_.post([callbacks = callbacks_, state] {
        if (callbacks->onState) callbacks->onState(state);
    });
}

void Router::reportError(const std::string& text) {
    main_.post([callbacks = callbacks_, text] {
        if (callbacks->onEngineError) callbacks->onEngineError(text);
    });
}

void Router::logFirstAudio(platform::Executor& background,
                           std::function<std::int64_t()> firstAudible, std::string line,
                           std::int64_t t0, int polls) {
    // While firstAudible gives 0 and fewer than 600 polls have run, the task reposts itself 5 ms
    // later with polls + 1; otherwise it logs once.
    const std::int64_t first = firstAudible();
    if (first == 0 && polls < timingPolls) {
        background.postAfter(timingPollNanos, [&background, firstAudible = std::move(firstAudible),
                                               line = std::move(line), t0, polls]() mutable {
            logFirstAudio(background, std::move(firstAudible), std::move(line), t0, polls + 1);
        });
        return;
    }
    const std::string firstAudio =
        first != 0 ? format("%.0f ms", millisBetween(t0, first)) : "not within 3 s";
    platform::logLine(line + "first audio " + firstAudio + " after the request");
}

} // namespace vvx::control
