/*
 * Copies one device's capture to another device's output. With equal rates, both units share one
 * ring, and the input's write callback only stamps the first arrival. Otherwise, a Pump on the
 * thread "passthrough" reads the input ring, resamples and writes the output ring, woken by each
 * input write. stop halts the input, then the pump, then the output.
 */
#include "engine/session/PassThrough.h"

#include "engine/io/SampleRate.h"
#include "platform/Log.h"
#include "platform/ThreadPriority.h"

#include <vector>

namespace vvx::engine {
namespace {

// The pump sleeps until input arrives; this bound only covers the moment stop clears running.
constexpr std::int64_t kIdleWaitNanos = 50'000'000;
// The pass-through's own streams are the live path: their threads ask for real time.
constexpr auto kLivePath = platform::StreamPriority::realtime;

} // namespace

PassThrough::PassThrough(platform::AudioSystem& system, const AudioDevice& input,
                         const AudioDevice& output, double startDelayMs, double highWaterMs) {
    const double inRate = checkedSampleRate(input.sampleRate);
    const double outRate = checkedSampleRate(output.sampleRate);
    auto& p = *pump_;
    // One second at the output rate, e.g. 48000 samples at 48 kHz.
    p.ringOut = std::make_shared<SPSCRing>(static_cast<std::int64_t>(outRate));
    // Equal rates need no conversion, so no resampler is made; start relies on that to skip the
    // pump thread.
    if (inRate == outRate) {
        p.ringIn = p.ringOut;
    } else {
        p.ringIn = std::make_shared<SPSCRing>(static_cast<std::int64_t>(inRate));
        p.resampler.emplace(inRate, outRate, StreamResampler::Phase::minimum);
    }
    p.output = std::make_shared<OutputUnit>(system, output, p.ringOut, 0,
                                            platform::SystemClock::instance(), kLivePath);
    if (output.isVirtual()) {
        output.setVolume(system, 1.0f, false);
        output.setVolume(system, 1.0f, true);
    }
    input_ = std::make_unique<InputUnit>(system, input, p.ringIn, 0, kLivePath);
    p.output->setPrefill(0);
    // Milliseconds to nanoseconds: 60 ms gives 60000000.
    p.output->setStartDelayNanos(static_cast<std::uint64_t>(startDelayMs * 1'000'000.0));
    p.output->setHighWater(framesForMs(highWaterMs, outRate));
    p.output->setFollowJitter(true);
}

PassThrough::~PassThrough() {
    stop();
}

void PassThrough::Pump::run() {
    platform::raiseCurrentThread();
    std::vector<float> buffer(pumpChunk);
    std::vector<float> converted(resampler->maxOutput(pumpChunk));
    while (running.load(std::memory_order_acquire)) {
        // Dropped to normal scheduling by the real-time limit: said once; it may log now.
        if (platform::takeRealtimeDrop())
            platform::logLine("ProtectEngine: the passthrough thread ran past its real-time CPU "
                              "limit; it goes on at normal priority");
        // The ticket is taken before the ring is looked at, so a write landing between the check
        // and the wait can end that wait.
        const platform::Wakeup::Ticket ticket = inputArrived.ticket();
        // At most pumpChunk (4096) samples per pass, which fits buffer and the converted size
        // computed for pumpChunk.
        const auto n = std::min(ringIn->available(), pumpChunk);
        if (n == 0) {
            inputArrived.wait(ticket, kIdleWaitNanos);
            continue;
        }
        const auto got = ringIn->read(buffer.data(), n);
        const std::size_t count =
            resampler->process(std::span(buffer).first(static_cast<std::size_t>(got)), converted);
        // Same stamp the shared-ring path makes from the input callback.
        output->stampFirstArrival();
        ringOut->write(converted.data(), static_cast<std::int64_t>(count));
    }
}

void PassThrough::start() {
    pump_->running.store(true, std::memory_order_release);
    if (pump_->resampler) {
        input_->setOnWrite([&wakeup = pump_->inputArrived] { wakeup.notify(); });
        worker_ = std::make_unique<platform::NamedThread>("passthrough", 0,
                                                          [pump = pump_] { pump->run(); });
    } else {
        input_->setOnWrite([output = pump_->output.get()] { output->stampFirstArrival(); });
    }
    pump_->output->start();
    input_->start();
}

void PassThrough::stop() {
    // The router may stop an audible pass-through from the submitting thread while its own
    // queue stops it too.
    std::lock_guard lock(stopMutex_);
    // The input is stopped first, so no new writes or wakeups arrive while the pump winds down.
    input_->stop();
    pump_->running.store(false, std::memory_order_release);
    // This wakes a pump sleeping in wait, so it sees running cleared now rather than after the 50
    // ms bound.
    pump_->inputArrived.notify();
    // The wait is bounded; a thread let go keeps Pump alive through its own shared_ptr.
    if (worker_ && !worker_->waitFor(stopTimeoutNanos))
        platform::logLine(
            "ProtectEngine: the passthrough thread did not end in time; letting it go");
    worker_.reset();
    // The output is stopped last, once the pump has ended or been let go.
    pump_->output->stop();
}

} // namespace vvx::engine
