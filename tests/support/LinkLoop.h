#pragma once
// Drives the stick link's reactor from a test: a virtual clock for every timer, real descriptors
// (pseudo-terminals) for the bytes, which need a moment of real time to cross.

#include "app/accessory/LinkReactor.h"
#include "tests/support/ManualClock.h"

#include <cstdint>
#include <functional>

namespace vvx::testing {

class LinkLoop {
  public:
    static constexpr std::int64_t kMillis = 1'000'000;

    ManualClock clock;
    accessory::LinkReactor reactor{clock};

    // Runs the reactor until done() holds, for at most realMs of real time; returns done().
    bool runUntil(const std::function<bool()>& done, int realMs = 5000);
    // Moves virtual time forward in steps, letting bytes in flight arrive after each step.
    void advance(std::int64_t nanos, std::int64_t step = 10 * kMillis);
    // Runs until nothing has happened for a couple of real milliseconds.
    void settle();
};

} // namespace vvx::testing
