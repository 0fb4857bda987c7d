#include "engine/io/SystemAudioTap.h"

#include "engine/EngineError.h"
#include "engine/io/CheckStatus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <thread>

namespace vvx::engine {

namespace {

using platform::Direction;

// Sinks this application creates; whatever it plays goes there.
constexpr std::array<std::string_view, 1> ownSinks{"Veilvox_Feed"};

bool isOwnSink(const platform::AudioDeviceInfo& sink) {
    return std::find(ownSinks.begin(), ownSinks.end(), sink.uid) != ownSinks.end();
}

// An excluding tap needs a sink that is not ours to listen to.
const char* const ownSinkIsDefault =
    "echo cancellation: the sound output is Veilvox_Feed, Veilvox's own device; choose your "
    "speakers or headphones as the output";
const char* const noSinkToPin =
    "echo cancellation: there is no sound output; choose your speakers or headphones as the "
    "output";
const char* const didNotComeUp = "echo cancellation: tap device did not come up";

std::optional<platform::AudioDeviceInfo> sinkOf(platform::AudioSystem& system,
                                                std::optional<std::uint32_t> id) {
    if (!id) return std::nullopt;
    auto device = system.device(*id);
    if (device && device->outputChannels < 1) return std::nullopt;
    return device;
}

// The sink to tap: the given device when it is a sink; otherwise the default sink, which a tap
// that must leave us out is pinned to, so that it never drifts onto our own sink.
platform::AudioDeviceInfo chooseSink(platform::AudioSystem& system,
                                     std::optional<std::uint32_t> sinkToTap, bool excludeSelf) {
    auto sink = sinkOf(system, sinkToTap);
    if (!sink) sink = sinkOf(system, system.defaultDevice(Direction::output));
    if (excludeSelf && !sink) throw EngineError(noSinkToPin);
    if (excludeSelf && isOwnSink(*sink)) throw EngineError(ownSinkIsDefault);
    if (!sink) throw EngineError(didNotComeUp);
    return *sink;
}

} // namespace

SystemAudioTap::SystemAudioTap(platform::AudioSystem& system,
                               const std::optional<AudioDevice>& sinkToTap, const std::string& name,
                               bool excludeSelf, const platform::Clock& clock, Sleep sleep,
                               double blockSeconds) {
    if (sinkToTap) sinkToTap_ = sinkToTap->id;

    const bool follow = !excludeSelf && !sinkOf(system, sinkToTap_);
    const platform::AudioDeviceInfo sink = chooseSink(system, sinkToTap_, excludeSelf);
    if (!std::isfinite(sink.sampleRate) || sink.sampleRate < 1) {
        throw EngineError("echo cancellation: unexpected tap format");
    }
    sinkId_ = follow ? 0 : sink.id;
    sampleRate_ = sink.sampleRate;
    shared_ = std::make_shared<Shared>(sampleRate_);

    platform::StreamRequest request;
    request.direction = Direction::input;
    request.monitor = true;
    request.deviceId = sinkId_;
    request.sampleRate = sampleRate_;
    request.channels = 1; // the server mixes the sink's channels down
    request.latencyFrames = std::max<std::int64_t>(1, std::llround(sampleRate_ * blockSeconds));
    request.name = name;

    platform::StreamCallbacks callbacks;
    callbacks.onInput = [shared = shared_](const platform::InputBlock& block) {
        if (!block.samples || block.frames < 1) return;
        // The clock follows what the ring received, not what was captured.
        const auto written = shared->ring.write(block.samples, block.frames);
        shared->clock.advance(block.hostTimeNanos, written);
    };
    auto opened = system.openStream(request, std::move(callbacks));
    if (opened.failure) checkStatus(opened.failure.status, "create process tap");
    stream_ = std::move(opened.stream);

    try {
        waitUntilAlive(clock, sleep);
    } catch (...) {
        close();
        throw;
    }
}

SystemAudioTap::~SystemAudioTap() {
    close();
}

// Deadline on the monotonic clock: a change of the wall clock neither cuts the wait short nor
// stretches it.
void SystemAudioTap::waitUntilAlive(const platform::Clock& clock, const Sleep& sleep) {
    const auto deadline =
        clock.nowNanos() + static_cast<std::int64_t>(aliveTimeoutSeconds * 1'000'000'000);
    while (clock.nowNanos() < deadline) {
        if (stream_->failure() == 0 && stream_->currentDevice() != 0) return;
        if (sleep) {
            sleep(alivePollNanos);
        } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(alivePollNanos));
        }
    }
    throw EngineError(didNotComeUp);
}

void SystemAudioTap::start() {
    if (!stream_) throw EngineError("start tap failed: the tap is closed");
    checkStatus(stream_->start().status, "start tap");
}

void SystemAudioTap::pause() {
    if (stream_) stream_->stop();
}

std::int64_t SystemAudioTap::read(std::span<float> destination) {
    const auto count =
        std::min(static_cast<std::int64_t>(destination.size()), shared_->ring.available());
    return shared_->ring.read(destination.data(), count);
}

void SystemAudioTap::close() {
    if (!stream_) return;
    stream_->stop();
    stream_.reset();
}

} // namespace vvx::engine
