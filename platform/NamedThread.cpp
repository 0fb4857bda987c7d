/*
 * Runs a body on a named pthread and lets its owner wait for the end with a deadline. The owner
 * and the thread share one State: the constructor hands a heap copy of the shared pointer to run,
 * which runs the body, then sets done under the mutex and notifies. waitFor, finished and the
 * destructor all read done under that same mutex.
 */
#include "platform/NamedThread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace vvx::platform {

struct NamedThread::State {
    std::string name;
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

void* NamedThread::run(void* arg) {
    // The thread holds the state until it has signalled its end, so a detached thread never
    // touches freed memory.
    std::shared_ptr<State> state;
    {
        // Owning the heap copy frees it when this block ends, while state keeps the State alive on
        // its own.
        std::unique_ptr<std::shared_ptr<State>> handed(static_cast<std::shared_ptr<State>*>(arg));
        state = std::move(*handed);
    }
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    state->body();
    // The body's captures are released before done is set, so a waiter that sees done also sees
    // them gone.
    state->body = nullptr;
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
    }
    state->ended.notify_all();
    return nullptr;
}

NamedThread::NamedThread(const std::string& name, std::size_t stackBytes,
                         std::function<void()> body)
    : state_(std::make_shared<State>()) {
    state_->name = name;
    state_->body = std::move(body);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
    auto* handed = new std::shared_ptr<State>(state_);
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, &NamedThread::run, handed);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        // The thread never started, so the pointer copy meant for run is freed here instead.
        delete handed;
        throw std::system_error(error, std::generic_category(), "starting thread " + name);
    }
    handle_ = thread;
}

NamedThread::~NamedThread() {
    if (finished())
        pthread_join(handle_, nullptr);
    else
        pthread_detach(handle_);
}

bool NamedThread::waitFor(std::int64_t timeoutNanos) {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, std::chrono::nanoseconds(timeoutNanos),
                                  [&] { return state_->done; });
}

bool NamedThread::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

} // namespace vvx::platform
