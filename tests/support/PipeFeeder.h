#pragma once
// Feeds the private server's pipe microphone in real time, 5 ms at a time: a looped signal (or
// silence), with a click on request whose write time is remembered, for latency measurements.

#include "engine/io/SPSCRing.h"
#include "tests/support/PrivatePulseServer.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vvx::testing {

class PipeFeeder {
  public:
    // loop: what the microphone says between clicks, repeated (empty: silence).
    explicit PipeFeeder(PrivatePulseServer& server, std::vector<float> loop = {});
    ~PipeFeeder();
    PipeFeeder(const PipeFeeder&) = delete;
    PipeFeeder& operator=(const PipeFeeder&) = delete;

    void click() { clickDue_ = true; }
    std::int64_t clickWrittenAt() const { return clickWrittenAt_.load(); }

  private:
    void run();

    PrivatePulseServer& server_;
    const std::vector<float> loop_;
    std::atomic<bool> running_{true};
    std::atomic<bool> clickDue_{false};
    std::atomic<std::int64_t> clickWrittenAt_{0};
    std::thread thread_;
};

// Nanoseconds from a click written by the feeder until a sample above threshold is read from
// heard, or -1 after a generous wait.
std::int64_t timeOneClick(PipeFeeder& feeder, engine::SPSCRing& heard, float threshold = 0.45f);

} // namespace vvx::testing
