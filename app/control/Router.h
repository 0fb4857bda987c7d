#pragma once
// The one place where the application's wish becomes running engine objects. A Request is the
// whole desired routing state; the router keeps only the latest one submitted and makes the
// engine match it on its serial queue "veilvox.router": a protection session, a plain
// pass-through while an app listens, or nothing. The outcome is published as a State on the
// main executor.

#include "app/control/ProtectionLevel.h"
#include "app/control/RouterEngine.h"
#include "app/control/Source.h"
#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vvx::control {

class Router {
  public:
    struct Request {
        std::optional<Source> input;
        std::optional<Source> sink;
        bool protect = false;
        ProtectionLevel level = ProtectionLevel::balanced;
        std::int64_t hopMs = 50;
        bool echoCancellation = true;
        bool listening = false;
        friend bool operator==(const Request&, const Request&) = default;
    };

    enum class State { stopped, passthrough, starting, protecting };

    struct Callbacks {
        std::function<void(State)> onState;
        std::function<void(const std::string&)> onEngineError;
        // Installed by the widget model; this router never calls them.
        std::function<void(double)> onMeasured;
        std::function<void(std::int64_t)> onOverload;
    };

    // engine: what the router starts; main: where states and errors are reported; clock: uptime
    // for the timing lines, which wait for the first audio on background.
    Router(RouterEngine& engine, platform::Executor& main, const platform::Clock& clock,
           platform::Executor& background);
    // Runs what is queued, then stops whatever still runs.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Before the first submit.
    void setCallbacks(Callbacks callbacks);

    // Any thread, returns at once; a request that protects first silences an audible
    // pass-through on the calling thread. What a switch replaces plays silence until what
    // replaces it has started, so the output device never goes without a stream.
    void submit(const Request& request);
    // A hint while the panel is open; changes nothing.
    void prepare(ProtectionLevel level, std::int64_t hopMs);
    // Returns when protection and pass-through have stopped; publishes nothing.
    void shutdown();

    // For tests: waits until everything queued so far has run.
    void flush() {
        queue_.sync([] {});
    }
    // For tests: the queue every engine change runs on.
    platform::SerialQueue& queue() { return queue_; }

  private:
    struct Running {
        std::shared_ptr<RouterEngine::PassThrough> session;
        std::uint32_t input = 0;
        std::uint32_t sink = 0;
    };
    // What a switch takes over from: silenced, stopped once its successor has started.
    struct Outgoing {
        std::shared_ptr<RouterEngine::Session> session;
        std::optional<Running> passthrough;
    };

    void process();
    void protect(const Request& request);
    void passThrough(const Request& request);
    void stopProtection();
    void stopPassthrough();
    Outgoing silenceRunning();
    static void stop(Outgoing& outgoing);
    std::int64_t requestedAt();
    void publish(State state);
    void reportError(const std::string& text);
    // Logs `line` with the time from t0 to the first audio a recorder of the output hears,
    // once firstAudible tells it (0 while it can't): "not within 3 s" for what was stopped
    // first. Needs no router: it may outlive it by up to the 3 s it waits.
    static void logFirstAudio(platform::Executor& background,
                              std::function<std::int64_t()> firstAudible, std::string line,
                              std::int64_t t0, int polls);

    RouterEngine& engine_;
    platform::Executor& main_;
    const platform::Clock& clock_;
    platform::Executor& background_;
    std::shared_ptr<const Callbacks> callbacks_ = std::make_shared<Callbacks>();

    std::mutex requestMutex_;
    Request request_;
    std::mutex requestedAtMutex_;
    std::int64_t requestedAt_ = 0;
    std::mutex audibleMutex_;
    std::shared_ptr<RouterEngine::PassThrough> audiblePassthrough_;
    bool silenced_ = false; // a submit stopped the audible pass-through since the last handling

    // On the queue only.
    std::shared_ptr<RouterEngine::Session> session_;
    std::optional<Running> passthrough_;
    std::optional<Request> handled_;

    platform::SerialQueue queue_{"veilvox.router"};
};

} // namespace vvx::control
