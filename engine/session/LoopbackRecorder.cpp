/*
 * Records a capture device into a growing vector: the input unit writes into a ring, and the
 * thread "loopback" drains it every 5 ms into the shared Drain. stop halts capture before clearing
 * running, so the drain's last pass takes everything already captured.
 */
#include "engine/session/LoopbackRecorder.h"

#include "engine/io/SampleRate.h"

#include <chrono>
#include <thread>

namespace vvx::engine {

LoopbackRecorder::LoopbackRecorder(platform::AudioSystem& system, const AudioDevice& device) {
    const double rate = checkedSampleRate(device.sampleRate);
    // Ten seconds of samples at the device rate, e.g. 480000 at 48 kHz.
    drain_->ring = std::make_shared<SPSCRing>(static_cast<std::int64_t>(rate * 10));
    hal_ = std::make_unique<InputUnit>(system, device, drain_->ring);
}

LoopbackRecorder::~LoopbackRecorder() {
    stop();
}

void LoopbackRecorder::Drain::run() {
    std::vector<float> buffer(65536);
    for (;;) {
        // This is read before the ring is drained, so once stop has cleared running the loop still
        // empties the ring and returns only on an empty read.
        const bool last = !running.load(std::memory_order_acquire);
        const auto n = ring->read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
        if (n > 0) {
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + n);
            continue;
        }
        if (last) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LoopbackRecorder::start() {
    drain_->running.store(true, std::memory_order_release);
    thread_ =
        std::make_unique<platform::NamedThread>("loopback", 0, [drain = drain_] { drain->run(); });
    hal_->start();
}

void LoopbackRecorder::stop() {
    hal_->stop();
    drain_->running.store(false, std::memory_order_release);
    if (thread_) thread_->waitFor(10'000'000'000);
    thread_.reset();
}

} // namespace vvx::engine
