/*
 * Runs a libpulse threaded main loop with at most one context on it, and turns libpulse's callback
 * style into blocking calls bounded by the connection's timeout. Callers take the loop's lock
 * through Lock to touch the context and start operations under it. They then wait on a separate
 * mutex and condition variable, which wake() bumps from the loop's thread through onContextState
 * and Request::finish. Calls made on the loop's own thread are refused with a bad-state error
 * instead of deadlocking.
 */
#include "platform/pulse/PulseConnection.h"

#include "platform/ThreadPriority.h"

#include <pulse/error.h>
#include <pulse/subscribe.h>

namespace vvx::platform::pulse {

// Zero or a negative input, such as a context with no recorded error, becomes -PA_ERR_UNKNOWN, so
// a failure never reads as success.
AudioStatus pulseStatus(int paError) noexcept {
    return paError > 0 ? -paError : -PA_ERR_UNKNOWN;
}

PulseConnection::PulseConnection(std::string clientName, std::string server, Timeout timeout,
                                 const char* threadName, bool realtime)
    : clientName_(std::move(clientName)), server_(std::move(server)), timeout_(timeout),
      loop_(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_set_name(loop_, threadName);
    pa_threaded_mainloop_start(loop_);
    if (!realtime) return;
    // A live stream's callbacks run on this thread and feed the audio server in time: it asks
    // for real-time scheduling as the protector does.
    Lock lock(*this);
    // The function runs on the loop's thread, so raiseCurrentThread acts there and not on the
    // constructing thread.
    pa_threaded_mainloop_once_unlocked(
        loop_, [](pa_threaded_mainloop*, void*) { raiseCurrentThread(); }, nullptr);
}

PulseConnection::~PulseConnection() {
    {
        // Dropping the context first clears its callbacks, so no state handler runs while the loop
        // is stopped and freed.
        Lock lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::setStateHandler(std::function<void(pa_context_state_t)> handler) {
    Lock lock(*this);
    stateHandler_ = std::move(handler);
}

bool PulseConnection::onLoopThread() const {
    return pa_threaded_mainloop_in_thread(loop_) != 0;
}

bool PulseConnection::isReady() const {
    auto& self = const_cast<PulseConnection&>(*this);
    Lock lock(self);
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

AudioStatus PulseConnection::connect() {
    if (onLoopThread()) return pulseStatus(PA_ERR_BADSTATE);
    // Serialises whole attempts, so a second caller finds the first caller's context ready instead
    // of replacing it. Autospawn is off, so a server that is not running gives an error.
    std::lock_guard serial(connectMutex_);
    {
        Lock lock(*this);
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return 0;
        dropContext();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName_.c_str());
        if (!context_) return pulseStatus(PA_ERR_INTERNAL);
        pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
        if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            const int error = pa_context_errno(context_);
            dropContext();
            return pulseStatus(error);
        }
    }
    // The loop's lock is released here, because the loop's thread needs it to move the context
    // towards ready.
    const AudioStatus status =
        waitUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    if (status != 0) {
        Lock lock(*this);
        dropContext();
    }
    return status;
}

// wakeups_ is sampled under the loop's lock after ready() fails, so a wake() between the check and
// the wait changes the counter and ends the wait at once. The deadline is fixed before the loop,
// so repeated wakeups never extend it.
AudioStatus PulseConnection::waitUntil(const std::function<bool()>& ready) {
    if (onLoopThread()) return pulseStatus(PA_ERR_BADSTATE);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        std::uint64_t seen = 0;
        {
            Lock lock(*this);
            if (!context_) return pulseStatus(PA_ERR_CONNECTIONTERMINATED);
            if (ready()) return 0;
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                const int error = pa_context_errno(context_);
                return pulseStatus(error != 0 ? error : PA_ERR_CONNECTIONTERMINATED);
            }
            std::lock_guard wait(waitMutex_);
            seen = wakeups_;
        }
        std::unique_lock wait(waitMutex_);
        if (!woken_.wait_until(wait, deadline, [&] { return wakeups_ != seen; }))
            return pulseStatus(PA_ERR_TIMEOUT);
    }
}

AudioStatus PulseConnection::run(Request& request,
                                 const std::function<pa_operation*(pa_context*)>& start) {
    if (onLoopThread()) return pulseStatus(PA_ERR_BADSTATE);
    // Lets finish() wake this connection's waiters.
    request.connection = this;
    pa_operation* operation = nullptr;
    {
        Lock lock(*this);
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY)
            return pulseStatus(PA_ERR_CONNECTIONTERMINATED);
        operation = start(context_);
        if (!operation) return pulseStatus(pa_context_errno(context_));
    }
    AudioStatus status = waitUntil([&] { return request.done; });
    Lock lock(*this);
    // done is checked again under the lock, so a finish that lands just after the timeout still
    // counts. Otherwise the operation is cancelled, after which libpulse no longer calls its
    // callback with the caller's request.
    if (request.done)
        status = request.error != 0 ? pulseStatus(request.error) : 0;
    else
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return status;
}

void PulseConnection::Request::finish(int paError) {
    done = true;
    error = paError;
    connection->wake();
}

void PulseConnection::wake() {
    {
        std::lock_guard wait(waitMutex_);
        ++wakeups_;
    }
    woken_.notify_all();
}

// Every state change wakes the waiters, so waitUntil re-checks readiness and failure.
void PulseConnection::onContextState(pa_context* context, void* self) {
    auto& connection = *static_cast<PulseConnection*>(self);
    if (connection.stateHandler_) connection.stateHandler_(pa_context_get_state(context));
    connection.wake();
}

void PulseConnection::dropContext() {
    if (!context_) return;
    // Callbacks are cleared before disconnecting, so the state changes of a context being dropped
    // do not reach the handler.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

} // namespace vvx::platform::pulse
