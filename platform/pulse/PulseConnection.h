#pragma once
// One connection to the audio server: a threaded libpulse main loop and its context, with
// bounded waits for everything, so that a server that is gone, stuck or killed never hangs the
// caller. Callbacks of libpulse run on the loop's thread with the loop's lock held.

#include "platform/AudioSystem.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace vvx::platform::pulse {

// A negated PA_ERR_* value, the backend's error code.
AudioStatus pulseStatus(int paError) noexcept;

class PulseConnection {
  public:
    using Timeout = std::chrono::milliseconds;

    // server: a libpulse server string, empty for the user's default server. threadName: the
    // loop thread's name, so that profiles and schedulers tell the connections apart. realtime:
    // the loop thread asks for real-time scheduling, for streams of the live path only.
    PulseConnection(std::string clientName, std::string server, Timeout timeout,
                    const char* threadName = "pulse-client", bool realtime = false);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Called on the loop's thread, lock held, on every context state change (also of contexts
    // replaced since). Set before the first connect.
    void setStateHandler(std::function<void(pa_context_state_t)> handler);

    // Connects unless ready; a lost connection is replaced by a new one. 0 or the error.
    AudioStatus connect();
    bool isReady() const;
    Timeout timeout() const { return timeout_; }
    // True on the loop's own thread, where waiting for the loop would deadlock.
    bool onLoopThread() const;

    // Holds the loop's lock: the context and everything made from it may be touched.
    class Lock {
      public:
        explicit Lock(PulseConnection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        PulseConnection& c_;
    };
    pa_context* context() { return context_; } // lock held
    pa_threaded_mainloop* loop() { return loop_; }

    // Completion of one request; its callback calls finish() on the loop's thread.
    struct Request {
        PulseConnection* connection = nullptr;
        bool done = false;
        int error = 0; // PA_ERR_* reported by the callback
        void finish(int paError = 0);
    };
    // Starts an operation under the lock and waits, bounded, for its request to finish. A
    // request that does not finish in time is cancelled. 0 or the error.
    AudioStatus run(Request& request, const std::function<pa_operation*(pa_context*)>& start);
    // Waits, bounded, until ready() holds (checked under the lock) or the context dies.
    AudioStatus waitUntil(const std::function<bool()>& ready);
    // Wakes waiters; for state handlers of objects that waitUntil watches.
    void wake();

  private:
    static void onContextState(pa_context* context, void* self);
    void dropContext(); // lock held

    const std::string clientName_;
    const std::string server_;
    const Timeout timeout_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void(pa_context_state_t)> stateHandler_;

    std::mutex connectMutex_; // one connect at a time
    std::mutex waitMutex_;    // never held while taking the loop's lock
    std::condition_variable woken_;
    std::uint64_t wakeups_ = 0;
};

} // namespace vvx::platform::pulse
