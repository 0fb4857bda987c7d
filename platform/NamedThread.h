#pragma once
// A thread with a name and a stack size of our choosing, whose end can be awaited with a
// deadline. Its body must own (or share) everything it touches: a thread that does not end in
// time is let go (detached), not waited for forever.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>

namespace vvx::platform {

class NamedThread {
  public:
    // Starts body at once. Throws std::system_error when the thread can't be created.
    NamedThread(const std::string& name, std::size_t stackBytes, std::function<void()> body);
    // Joins a thread that has ended; detaches one that still runs.
    ~NamedThread();
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    // True once the body has returned, waiting at most timeoutNanos for it.
    bool waitFor(std::int64_t timeoutNanos);
    bool finished() const;

  private:
    struct State;
    static void* run(void* arg);
    std::shared_ptr<State> state_;
    pthread_t handle_{};
};

} // namespace vvx::platform
