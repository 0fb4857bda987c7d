#pragma once
// Waits for a condition instead of sleeping a fixed time: polls until it holds or a generous
// deadline passes (a loaded machine is slow, never wrong). Returns whether it held.

#include "platform/ManualExecutor.h"

#include <chrono>
#include <thread>

namespace vvx::testing {

inline constexpr std::chrono::seconds generousTimeout{20};

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout = generousTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The same, running the executor's posted tasks between checks.
template <class Condition>
bool waitFor(platform::ManualExecutor& executor, Condition condition,
             std::chrono::milliseconds timeout = generousTimeout) {
    return waitFor(
        [&] {
            executor.runPending();
            return condition();
        },
        timeout);
}

} // namespace vvx::testing
