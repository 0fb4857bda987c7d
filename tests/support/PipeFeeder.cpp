/*
 * Runs a thread that writes 240-sample blocks into the private server's microphone pipe on a 5 ms
 * schedule. The blocks hold the looped signal or silence. click() only sets an atomic flag. The
 * thread consumes that flag, overwrites the start of the next block with a loud burst and stamps
 * the time. timeOneClick requests a click, drains the ring it is given until a sample passes the
 * threshold, and subtracts that stamp from the current time.
 */
#include "tests/support/PipeFeeder.h"

#include "platform/Clock.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vvx::testing {

using SteadyClock = std::chrono::steady_clock;

// thread_ is declared last, so the thread starts only after server_, loop_ and the atomics are
// initialised.
PipeFeeder::PipeFeeder(PrivatePulseServer& server, std::vector<float> loop)
    : server_(server), loop_(std::move(loop)), thread_([this] { run(); }) {}

// The thread sees running_ at its next loop check, after the current write and sleep; join waits
// for that.
PipeFeeder::~PipeFeeder() {
    running_ = false;
    thread_.join();
}

void PipeFeeder::run() {
    // It stands in for a microphone, whose samples come at the hardware's pace however busy the
    // machine: it asks for the scheduling an audio thread gets.
    platform::raiseCurrentThread();
    // 240 samples at the server's 48 kHz microphone rate are 5 ms, matching the step that next
    // advances by.
    constexpr std::size_t chunk = 240;
    std::vector<float> block(chunk, 0.0f);
    std::size_t position = 0;
    // Deadlines are absolute: next moves on 5 ms from the previous deadline, not from now, so time
    // spent writing does not add drift, and a late block makes sleep_until return at once so the
    // schedule catches up.
    auto next = SteadyClock::now();
    while (running_) {
        for (auto& sample : block) {
            sample = loop_.empty() ? 0.0f : loop_[position];
            // Position wraps at the loop's end: with a 100-sample loop, position 99 is followed by
            // 0.
            position = loop_.empty() ? 0 : (position + 1) % loop_.size();
        }
        // exchange consumes the request, so several click() calls between two blocks still give
        // one click, 48 samples (1 ms) long.
        if (clickDue_.exchange(false)) {
            std::fill(block.begin(), block.begin() + 48, 0.9f);
            // The stamp is taken before the block is written, so the measured latency includes the
            // write into the pipe.
            clickWrittenAt_ = platform::monotonicNanos();
        }
        server_.writeMicrophone(block);
        next += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(next);
    }
}

std::int64_t timeOneClick(PipeFeeder& feeder, engine::SPSCRing& heard, float threshold) {
    // Drops samples already in the ring, so only audio that arrives after this click can stop the
    // wait.
    heard.discard(heard.available());
    feeder.click();
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    float block[1024];
    while (SteadyClock::now() < deadline) {
        const auto n = heard.read(block, 1024);
        for (std::int64_t i = 0; i < n; ++i)
            if (std::fabs(block[i]) > threshold)
                return platform::monotonicNanos() - feeder.clickWrittenAt();
        // Sleeps only when nothing was read, so a backlog in the ring is drained without pauses.
        if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

} // namespace vvx::testing
