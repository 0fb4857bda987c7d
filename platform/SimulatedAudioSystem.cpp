/*
 * A simulated audio backend for tests. One mutex guards the device table, the defaults, the
 * listener map, the one-shot failures and the list of live streams. Test-side setters change that
 * state and call fireLocked, which posts each matching listener's onChange to its executor. The
 * query and open methods answer from the same state, giving empty, false or connectionLost while
 * the server is marked unreachable. A failure armed by a failNext method is used up by the next
 * matching call. Each Stream is added to streams_ on open and removes itself through forget when
 * destroyed.
 */
#include "platform/SimulatedAudioSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vvx::platform {
namespace {

// Index into defaults_ and into each device's volume pair: 0 for input, 1 for output.
int slot(Direction direction) {
    return direction == Direction::input ? 0 : 1;
}

// Only these two events are filtered by the listener's deviceId in fireLocked; every other event
// reaches all listeners of that event.
bool perDevice(AudioEvent event) {
    return event == AudioEvent::deviceProperties || event == AudioEvent::recordedByAnotherClient;
}

// Reads and clears an armed failure in one step, under the caller's lock, so each armed failure
// affects exactly one call.
template <typename T> std::optional<T> take(std::optional<T>& armed) {
    auto value = armed;
    armed.reset();
    return value;
}

} // namespace

SimulatedAudioSystem::~SimulatedAudioSystem() = default;

// --- The device table

std::uint32_t SimulatedAudioSystem::addDevice(AudioDeviceInfo info) {
    std::lock_guard lock(mutex_);
    // An id of 0 asks for one to be chosen: nextId_ skips ids already taken, e.g. with nextId_ at
    // 1 and devices 1 and 2 added by hand, the new device gets 3.
    if (info.id == 0) {
        while (findLocked(nextId_))
            ++nextId_;
        info.id = nextId_++;
    } else if (findLocked(info.id)) {
        throw std::invalid_argument("device id " + std::to_string(info.id) + " is taken");
    }
    devices_.push_back(Device{std::move(info), {}, false});
    fireLocked(AudioEvent::deviceList);
    return devices_.back().info.id;
}

void SimulatedAudioSystem::removeDevice(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const Device& d) { return d.info.id == id; });
    if (it == devices_.end()) return;
    devices_.erase(it);
    // Streams on the removed device fail with streamKilled but stay in streams_ until their owners
    // destroy them.
    for (auto* stream : streams_)
        if (stream->request().deviceId == id) stream->fail(streamKilled);
    fireLocked(AudioEvent::deviceList);
}

void SimulatedAudioSystem::updateDevice(const AudioDeviceInfo& info) {
    std::lock_guard lock(mutex_);
    Device* device = findLocked(info.id);
    if (!device) throw std::invalid_argument("no device " + std::to_string(info.id));
    device->info = info;
    fireLocked(AudioEvent::deviceProperties, info.id);
}

void SimulatedAudioSystem::setDefault(Direction direction, std::optional<std::uint32_t> id) {
    std::lock_guard lock(mutex_);
    // Setting the same default again fires nothing, so listeners are posted only on a real change.
    if (defaults_[slot(direction)] == id) return;
    defaults_[slot(direction)] = id;
    fireLocked(direction == Direction::input ? AudioEvent::defaultInput
                                             : AudioEvent::defaultOutput);
}

void SimulatedAudioSystem::setRecordedByAnotherClient(std::uint32_t id,
                                                      std::optional<bool> running) {
    std::lock_guard lock(mutex_);
    Device* device = findLocked(id);
    if (!device) throw std::invalid_argument("no device " + std::to_string(id));
    // The value, including an empty one, is what isRecordedByAnotherClient later returns for this
    // device.
    device->running = running;
    fireLocked(AudioEvent::recordedByAnotherClient, id);
}

void SimulatedAudioSystem::setVolumeControl(std::uint32_t id, Direction direction,
                                            std::optional<float> value) {
    std::lock_guard lock(mutex_);
    Device* device = findLocked(id);
    if (!device) throw std::invalid_argument("no device " + std::to_string(id));
    // An empty value marks the control as missing, and setVolume then refuses that direction.
    device->volume[slot(direction)] = value;
    fireLocked(AudioEvent::deviceProperties, id);
}

void SimulatedAudioSystem::loseServer(AudioStatus status) {
    std::lock_guard lock(mutex_);
    // Streams fail with the given status but stay registered; while reachable_ is false, the
    // queries answer empty.
    reachable_ = false;
    for (auto* stream : streams_)
        stream->fail(status);
    fireLocked(AudioEvent::serverLost);
}

void SimulatedAudioSystem::restoreServer() {
    std::lock_guard lock(mutex_);
    reachable_ = true;
    // As a reconnecting backend does: everything may have changed while the server was away.
    fireLocked(AudioEvent::deviceList);
    fireLocked(AudioEvent::defaultInput);
    fireLocked(AudioEvent::defaultOutput);
    // Every recordedByAnotherClient listener is posted here, whatever device it watches;
    // fireLocked, by contrast, filters these listeners by device.
    for (auto& [token, listener] : listeners_)
        if (listener.event == AudioEvent::recordedByAnotherClient)
            listener.executor->post(listener.onChange);
}

// --- One-shot failures

void SimulatedAudioSystem::failNextSetDefault(AudioStatus status) {
    std::lock_guard lock(mutex_);
    setDefaultFailure_ = status;
}

void SimulatedAudioSystem::failNextAddListener(AudioEvent event, AudioStatus status) {
    std::lock_guard lock(mutex_);
    addListenerFailures_[event] = status;
}

void SimulatedAudioSystem::failNextOpenStream(std::string step, AudioStatus status,
                                              StreamStage stage) {
    std::lock_guard lock(mutex_);
    openFailure_ = AudioFailure{std::move(step), status, stage};
}

void SimulatedAudioSystem::failNextStart(AudioStatus status) {
    std::lock_guard lock(mutex_);
    startFailure_ = status;
}

// --- Teardown checks

std::size_t SimulatedAudioSystem::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

std::size_t SimulatedAudioSystem::liveStreamCount() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

std::vector<SimulatedAudioSystem::Stream*> SimulatedAudioSystem::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

SimulatedAudioSystem::Stream* SimulatedAudioSystem::lastStream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

// --- AudioSystem

bool SimulatedAudioSystem::serverReachable() const {
    std::lock_guard lock(mutex_);
    return reachable_;
}

std::vector<AudioDeviceInfo> SimulatedAudioSystem::devices() {
    std::lock_guard lock(mutex_);
    std::vector<AudioDeviceInfo> out;
    if (!reachable_) return out;
    for (const auto& d : devices_)
        out.push_back(d.info);
    return out;
}

std::optional<AudioDeviceInfo> SimulatedAudioSystem::device(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (Device* d = reachable_ ? findLocked(id) : nullptr) return d->info;
    return {};
}

std::optional<std::uint32_t> SimulatedAudioSystem::deviceIdForUID(std::string_view uid) {
    std::lock_guard lock(mutex_);
    if (!reachable_) return {};
    for (const auto& d : devices_)
        if (d.info.uid == uid) return d.info.id;
    return {};
}

std::optional<std::uint32_t> SimulatedAudioSystem::defaultDevice(Direction direction) {
    std::lock_guard lock(mutex_);
    if (!reachable_) return {};
    return defaults_[slot(direction)];
}

AudioStatus SimulatedAudioSystem::setDefaultDevice(Direction direction, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    // An armed failure takes precedence even over an unreachable server, and this call uses it up.
    if (auto status = take(setDefaultFailure_)) return *status;
    if (!reachable_) return connectionLost;
    const Device* d = findLocked(id);
    // An unknown id gives 0 channels, and so does a device without channels in the asked
    // direction; e.g. an output-only device with inputChannels 0 can't become the default input.
    const auto channels =
        d ? (direction == Direction::input ? d->info.inputChannels : d->info.outputChannels) : 0;
    if (channels < 1) return noSuchDevice;
    if (defaults_[slot(direction)] != id) {
        defaults_[slot(direction)] = id;
        fireLocked(direction == Direction::input ? AudioEvent::defaultInput
                                                 : AudioEvent::defaultOutput);
    }
    // Zero is the success status.
    return 0;
}

std::optional<float> SimulatedAudioSystem::volume(std::uint32_t id, Direction direction) {
    std::lock_guard lock(mutex_);
    if (Device* d = reachable_ ? findLocked(id) : nullptr) return d->volume[slot(direction)];
    return {};
}

bool SimulatedAudioSystem::setVolume(std::uint32_t id, Direction direction, float value) {
    std::lock_guard lock(mutex_);
    Device* d = reachable_ ? findLocked(id) : nullptr;
    // Refuses an unknown device, a direction without a volume control, and NaN or infinite values.
    // Finite values outside 0 to 1 are clamped, e.g. 1.5 becomes 1.0.
    if (!d || !d->volume[slot(direction)] || !std::isfinite(value)) return false;
    d->volume[slot(direction)] = std::clamp(value, 0.0f, 1.0f);
    fireLocked(AudioEvent::deviceProperties, id);
    return true;
}

std::optional<bool> SimulatedAudioSystem::isRecordedByAnotherClient(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (Device* d = reachable_ ? findLocked(id) : nullptr) return d->running;
    return {};
}

ListenerResult SimulatedAudioSystem::addListener(AudioEvent event, std::uint32_t deviceId,
                                                 Executor& executor,
                                                 std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    // An armed failure for this event is consumed and returned with token 0, and no listener is
    // registered.
    if (auto it = addListenerFailures_.find(event); it != addListenerFailures_.end()) {
        const AudioStatus status = it->second;
        addListenerFailures_.erase(it);
        return {status, 0};
    }
    if (!reachable_) return {connectionLost, 0};
    const std::uint64_t token = nextToken_++;
    // The executor is kept by pointer, so it must outlive this listener's registration.
    listeners_.emplace(token, Listener{event, deviceId, &executor, std::move(onChange)});
    return {0, token};
}

void SimulatedAudioSystem::removeListener(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    listeners_.erase(token);
}

OpenedStream SimulatedAudioSystem::openStream(const StreamRequest& request,
                                              StreamCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    if (auto failure = take(openFailure_)) return {nullptr, std::move(*failure)};
    if (!reachable_) return {nullptr, {"connect", connectionLost, StreamStage::connect}};
    const bool input = request.direction == Direction::input;
    // Refused at the format stage: no channels, a rate that is not a positive finite number, a
    // missing callback for the stream's direction, or a monitor on an output stream.
    if (request.channels < 1 || !std::isfinite(request.sampleRate) || request.sampleRate <= 0 ||
        (input ? !callbacks.onInput : !callbacks.onOutput) || (request.monitor && !input))
        return {nullptr, {"connect", invalidArgument, StreamStage::format}};
    // A monitor on device 0 follows the default output and needs no device yet. Any other stream
    // needs a device with channels on the side it uses: output channels for a monitor or output
    // stream, input channels for plain input.
    if (!(request.monitor && request.deviceId == 0)) {
        const Device* d = findLocked(request.deviceId);
        const bool fromSink = request.monitor || !input;
        if (!d || (fromSink ? d->info.outputChannels : d->info.inputChannels) < 1)
            return {nullptr, {"connect", noSuchDevice, StreamStage::device}};
    }
    // The caller owns the stream; streams_ keeps only a raw pointer, which the stream's destructor
    // removes through forget.
    auto stream = std::make_unique<Stream>(*this, request, std::move(callbacks));
    streams_.push_back(stream.get());
    return {std::move(stream), {}};
}

// --- Internals

SimulatedAudioSystem::Device* SimulatedAudioSystem::findLocked(std::uint32_t id) {
    for (auto& d : devices_)
        if (d.info.id == id) return &d;
    return nullptr;
}

// Posting while holding the lock is what makes "nothing new after removeListener" hold:
// Executor::post never runs the task inside the call.
void SimulatedAudioSystem::fireLocked(AudioEvent event, std::uint32_t deviceId) {
    for (auto& [token, listener] : listeners_) {
        if (listener.event != event) continue;
        // For the two device-bound events, a listener registered on a different device is skipped.
        if (perDevice(event) && listener.deviceId != deviceId) continue;
        listener.executor->post(listener.onChange);
    }
}

void SimulatedAudioSystem::forget(Stream* stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

// --- Stream

SimulatedAudioSystem::Stream::Stream(SimulatedAudioSystem& system, StreamRequest request,
                                     StreamCallbacks callbacks)
    : system_(system), request_(std::move(request)), callbacks_(std::move(callbacks)) {}

SimulatedAudioSystem::Stream::~Stream() {
    // The stream keeps a reference to its system, so the system must outlive every stream it
    // opened.
    system_.forget(this);
}

AudioFailure SimulatedAudioSystem::Stream::start() {
    {
        std::lock_guard lock(system_.mutex_);
        // The one-shot start failure is read under the system's mutex; the stream's own failure_
        // is atomic and is read without that lock.
        if (auto status = take(system_.startFailure_)) return {"start", *status};
    }
    if (AudioStatus status = failure_.load()) return {"start", status};
    started_ = true;
    return {};
}

void SimulatedAudioSystem::Stream::stop() {
    started_ = false;
}

AudioStatus SimulatedAudioSystem::Stream::failure() const {
    return failure_.load();
}

std::uint32_t SimulatedAudioSystem::Stream::currentDevice() const {
    // A monitor on device 0 reports the current default output, or 0 when no default is set.
    if (!(request_.monitor && request_.deviceId == 0)) return request_.deviceId;
    std::lock_guard lock(system_.mutex_);
    return system_.defaults_[slot(Direction::output)].value_or(0);
}

bool SimulatedAudioSystem::Stream::pushInput(const float* samples, std::int64_t frames,
                                             std::int64_t hostTimeNanos) {
    if (request_.direction != Direction::input || !running()) return false;
    callbacks_.onInput(InputBlock{samples, frames, hostTimeNanos});
    return true;
}

bool SimulatedAudioSystem::Stream::pushInput(const std::vector<float>& samples,
                                             std::int64_t hostTimeNanos) {
    // Frames are counted as whole frames; e.g. 7 samples on 2 channels give 3 frames, and the last
    // sample is not passed.
    return pushInput(samples.data(), static_cast<std::int64_t>(samples.size()) / request_.channels,
                     hostTimeNanos);
}

std::vector<float> SimulatedAudioSystem::Stream::renderOutput(std::int64_t frames,
                                                              std::int64_t playTimeNanos) {
    if (request_.direction != Direction::output || !running() || frames < 0) return {};
    // The buffer starts as NaN, so any sample that onOutput leaves unwritten is NaN in the
    // returned vector; e.g. 4 frames on 2 channels give 8 values.
    std::vector<float> buffer(static_cast<std::size_t>(frames * request_.channels),
                              std::numeric_limits<float>::quiet_NaN());
    callbacks_.onOutput(OutputBlock{buffer.data(), frames, request_.channels, playTimeNanos});
    return buffer;
}

void SimulatedAudioSystem::Stream::fail(AudioStatus status) {
    // A status of zero means no failure to start and failure, so it would leave the stream looking
    // healthy; it is refused instead.
    if (status == 0) throw std::invalid_argument("a stream fails with a nonzero status");
    failure_ = status;
}

} // namespace vvx::platform
