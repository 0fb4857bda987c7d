/*
 * Runs the link reactor from a test: real time bounds runUntil, while advance moves the virtual
 * clock in steps with a settle after each.
 */
#include "tests/support/LinkLoop.h"

#include <algorithm>
#include <chrono>

namespace vvx::testing {

bool LinkLoop::runUntil(const std::function<bool()>& done, int realMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        // Checked only after done() fails, so a condition already true returns at once.
        if (std::chrono::steady_clock::now() > end) return false;
        reactor.runOnce(5);
    }
    return true;
}

void LinkLoop::settle() {
    // Ends on the first poll that handles nothing in 2 ms.
    while (reactor.runOnce(2) > 0) {
    }
}

void LinkLoop::advance(std::int64_t nanos, std::int64_t step) {
    settle();
    while (nanos > 0) {
        // 25 ms with a 10 ms step advances 10, 10, then 5.
        std::int64_t d = std::min(step, nanos);
        clock.advance(d);
        nanos -= d;
        settle();
    }
}

} // namespace vvx::testing
