/*
 * Runs one PulseAudio record or playback stream on a PulseConnection of its own. `open` checks the
 * request, connects the context and turns the device id into a server device name, through
 * `findDevice` or, for a monitor of the default sink, `followDefaultSink`. `start` creates and
 * connects a float32 stream with the chosen buffer attributes and waits for it to become ready;
 * `stop` and the destructor disconnect it. `onRead` and `onWrite` move audio between the server
 * and the callbacks, each block stamped with a time. `onState` and the context state handler
 * record the first failure in `failure_`, which `start` and callers read.
 */
#include "platform/pulse/PulseStream.h"

#include "platform/Clock.h"
#include "platform/pulse/PulseDevices.h"

#include <pulse/error.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vvx::platform::pulse {
namespace {

// Buffering asked for when the caller leaves it to us. A record stream delivers every 10 ms, the
// engine's hop: a sample waits at most one hop for its fragment, and whoever waits on the input
// wakes once per hop. A playback stream keeps 10 ms queued at the server: whatever sits there
// adds to the delay, and the engine's rings behind it, filled well ahead by their start delay,
// already cover a producer that is late; the server's share only covers the audio thread's own
// scheduling.
constexpr double defaultLatencySeconds = 0.01;

// Filled by `collectSink` or `collectSource`. `found` stays false when the server lists nothing at
// the index, which callers report as no such entity.
struct DeviceRequest : PulseConnection::Request {
    bool found = false;
    bool monitor = false;
    std::uint32_t index = 0;
    std::string name;
    std::string monitorName;
};

// A negative eol is an error and a positive eol ends the list. The single record arrives first, so
// `finish` runs once, at the end. The monitor source name may be null and then becomes "".
void collectSink(pa_context* context, const pa_sink_info* info, int eol, void* user) {
    auto& request = *static_cast<DeviceRequest*>(user);
    if (eol < 0) return request.finish(pa_context_errno(context));
    if (eol > 0 || !info) return request.finish();
    request.found = true;
    request.index = info->index;
    request.name = info->name;
    request.monitorName = info->monitor_source_name ? info->monitor_source_name : "";
}

// `monitor` is recorded so that `findDevice` can refuse a sink's monitor source asked for by its
// own id.
void collectSource(pa_context* context, const pa_source_info* info, int eol, void* user) {
    auto& request = *static_cast<DeviceRequest*>(user);
    if (eol < 0) return request.finish(pa_context_errno(context));
    if (eol > 0 || !info) return request.finish();
    request.found = true;
    request.index = info->index;
    request.name = info->name;
    request.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

struct ServerRequest : PulseConnection::Request {
    std::string defaultSink;
};

// A null info marks a failed query; the reason is read from the context's errno.
void collectServer(pa_context* context, const pa_server_info* info, void* user) {
    auto& request = *static_cast<ServerRequest*>(user);
    if (!info) return request.finish(pa_context_errno(context));
    request.defaultSink = info->default_sink_name ? info->default_sink_name : "";
    request.finish();
}

// Completion callback for stream operations: success finishes with 0, failure with the context's
// errno.
void finishRequest(pa_stream* stream, int success, void* user) {
    auto& request = *static_cast<PulseConnection::Request*>(user);
    request.finish(success ? 0 : pa_context_errno(pa_stream_get_context(stream)));
}

// Drops the caller's reference to an operation that is not waited on; the calls here that create
// operations return null when they fail.
void release(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

// The step named when a connect fails, chosen by direction.
const char* connectStep(Direction direction) {
    return direction == Direction::input ? "pa_stream_connect_record"
                                         : "pa_stream_connect_playback";
}

// Rounds the rate to the nearest integer, so 44100.4 becomes 44100. `open` has already bounded
// rate and channels, so neither cast truncates.
pa_sample_spec sampleSpec(const StreamRequest& request) {
    return {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(std::lround(request.sampleRate)),
            static_cast<std::uint8_t>(request.channels)};
}

} // namespace

OpenedStream PulseStream::open(const StreamOptions& options, const StreamRequest& request,
                               StreamCallbacks callbacks) {
    const bool input = request.direction == Direction::input;
    // The rate must lie in 1..PA_RATE_MAX and the channel count in 1..PA_CHANNELS_MAX. Only an
    // input may be a monitor, and the callback matching the direction must be set.
    const bool valid = request.sampleRate >= 1 && request.sampleRate <= PA_RATE_MAX &&
                       request.channels >= 1 && request.channels <= int{PA_CHANNELS_MAX} &&
                       (input || !request.monitor) &&
                       (input ? bool(callbacks.onInput) : bool(callbacks.onOutput));
    if (!valid)
        return {nullptr, {"pa_stream_new", pulseStatus(PA_ERR_INVALID), StreamStage::format}};
    // On every early return after this line, the `unique_ptr` destroys the stream, and its
    // destructor disconnects under the lock.
    std::unique_ptr<PulseStream> stream(new PulseStream(options, request, std::move(callbacks)));
    if (const AudioStatus status = stream->connection_->connect())
        return {nullptr, {"pa_context_connect", status, StreamStage::connect}};
    if (AudioFailure failure = stream->findDevice()) return {nullptr, failure};
    return {std::move(stream), {}};
}

// With two channels, `frameBytes_` is 2 × 4 = 8 bytes per frame. The connection is named by
// direction and asked for realtime priority when the request wants it.
PulseStream::PulseStream(const StreamOptions& options, const StreamRequest& request,
                         StreamCallbacks callbacks)
    : request_(request), callbacks_(std::move(callbacks)),
      frameBytes_(sizeof(float) * static_cast<std::size_t>(request.channels)),
      connection_(std::make_unique<PulseConnection>(
          options.clientName, options.server, options.timeout,
          request.direction == Direction::input ? "pulse-in" : "pulse-out",
          request.priority == StreamPriority::realtime)) {
    // A context that fails or terminates marks the stream failed as connection-terminated; `fail`
    // keeps only the first status.
    connection_->setStateHandler([this](pa_context_state_t state) {
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
            fail(pulseStatus(PA_ERR_CONNECTIONTERMINATED));
    });
}

// `disconnect` needs the connection's lock. The lock is released before `connection_` is reset,
// since the Lock object refers to it.
PulseStream::~PulseStream() {
    {
        PulseConnection::Lock lock(*connection_);
        disconnect();
    }
    connection_.reset();
}

// A monitor needs a sink id; any other stream needs an id of its own direction. A monitor request
// with id 12 reads sink index 5 and records from that sink's monitor source, while id 11 fails as
// no entity. A monitor source asked for directly is refused as well.
AudioFailure PulseStream::findDevice() {
    if (request_.monitor && request_.deviceId == 0) return followDefaultSink();
    const auto ref = deviceRef(request_.deviceId);
    const bool wantSink = request_.monitor || request_.direction == Direction::output;
    const char* step =
        wantSink ? "pa_context_get_sink_info_by_index" : "pa_context_get_source_info_by_index";
    if (!ref || (ref->direction == Direction::output) != wantSink)
        return {step, pulseStatus(PA_ERR_NOENTITY), StreamStage::device};
    DeviceRequest device;
    const AudioStatus status = connection_->run(device, [&](pa_context* c) {
        return wantSink
                   ? pa_context_get_sink_info_by_index(c, ref->index, collectSink, &device)
                   : pa_context_get_source_info_by_index(c, ref->index, collectSource, &device);
    });
    if (status != 0) return {step, status, StreamStage::device};
    if (!device.found || device.monitor)
        return {step, pulseStatus(PA_ERR_NOENTITY), StreamStage::device};
    // Taken before writing `deviceName_` and `currentDevice_`, which the default-sink callbacks
    // also write.
    PulseConnection::Lock lock(*connection_);
    deviceName_ = request_.monitor ? device.monitorName : device.name;
    currentDevice_.store(request_.deviceId, std::memory_order_release);
    return {};
}

// Asks the server for the default sink's name, looks that sink up, and records from its monitor
// source. It then subscribes to server events so the stream can follow later changes. An empty
// default name counts as no entity.
AudioFailure PulseStream::followDefaultSink() {
    ServerRequest server;
    AudioStatus status = connection_->run(server, [&](pa_context* c) {
        return pa_context_get_server_info(c, collectServer, &server);
    });
    if (status != 0) return {"pa_context_get_server_info", status, StreamStage::device};
    if (server.defaultSink.empty())
        return {"pa_context_get_server_info", pulseStatus(PA_ERR_NOENTITY), StreamStage::device};
    DeviceRequest sink;
    status = connection_->run(sink, [&](pa_context* c) {
        return pa_context_get_sink_info_by_name(c, server.defaultSink.c_str(), collectSink, &sink);
    });
    if (status == 0 && !sink.found) status = pulseStatus(PA_ERR_NOENTITY);
    if (status != 0) return {"pa_context_get_sink_info_by_name", status, StreamStage::device};

    PulseConnection::Lock lock(*connection_);
    followedSink_ = sink.name;
    deviceName_ = sink.monitorName;
    currentDevice_.store(sinkId(sink.index), std::memory_order_release);
    pa_context* context = connection_->context();
    // Subscribed only after `followedSink_` is set under the lock, so the first event already
    // compares against the current sink. The subscribe operation is not waited on.
    pa_context_set_subscribe_callback(context, &PulseStream::onServerEvent, this);
    release(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    return {};
}

pa_buffer_attr PulseStream::bufferAttributes() const {
    // At 48000 Hz stereo with no latency asked for: ceil(480) = 480 frames × 8 bytes = 3840 bytes.
    // Record streams put this in `fragsize` and playback in `tlength`; every other field is left
    // to the server. The cap at half of the uint32 range keeps the byte count representable.
    const double frames = request_.latencyFrames > 0
                              ? static_cast<double>(request_.latencyFrames)
                              : std::ceil(request_.sampleRate * defaultLatencySeconds);
    const double bytes = std::min(frames * static_cast<double>(frameBytes_),
                                  double(std::numeric_limits<std::uint32_t>::max() / 2));
    const auto target = static_cast<std::uint32_t>(bytes);
    const bool input = request_.direction == Direction::input;
    constexpr auto serverChooses = static_cast<std::uint32_t>(-1);
    pa_buffer_attr attributes;
    attributes.maxlength = serverChooses;
    attributes.tlength = input ? serverChooses : target;
    attributes.prebuf = serverChooses;
    attributes.minreq = serverChooses;
    attributes.fragsize = input ? target : serverChooses;
    return attributes;
}

AudioFailure PulseStream::start() {
    const Direction direction = request_.direction;
    // A stream that has already failed reports it before anything is created.
    if (const AudioStatus failed = failure()) return {connectStep(direction), failed};
    {
        PulseConnection::Lock lock(*connection_);
        // A second start while connected does nothing and succeeds.
        if (stream_) return {};
        pa_context* context = connection_->context();
        if (!context) return {connectStep(direction), pulseStatus(PA_ERR_CONNECTIONTERMINATED)};
        const pa_sample_spec spec = sampleSpec(request_);
        stream_ = pa_stream_new(context, request_.name.empty() ? "Veilvox" : request_.name.c_str(),
                                &spec, nullptr);
        if (!stream_)
            return {"pa_stream_new", pulseStatus(pa_context_errno(context)), StreamStage::format};
        pa_stream_set_state_callback(stream_, &PulseStream::onState, this);
        if (direction == Direction::input)
            pa_stream_set_read_callback(stream_, &PulseStream::onRead, this);
        else
            pa_stream_set_write_callback(stream_, &PulseStream::onWrite, this);
        // With interpolated, auto-updated timing, `pa_stream_get_latency` can answer inside the
        // audio callbacks without a round trip. ADJUST_LATENCY has the server size its buffering
        // to the requested attributes.
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
            // A stream on a named device fails with it rather than wander to another one.
            (followedSink_.empty() ? PA_STREAM_DONT_MOVE : 0));
        const pa_buffer_attr attributes = bufferAttributes();
        const int result =
            direction == Direction::input
                ? pa_stream_connect_record(stream_, deviceName_.c_str(), &attributes, flags)
                : pa_stream_connect_playback(stream_, deviceName_.c_str(), &attributes, flags,
                                             nullptr, nullptr);
        if (result < 0) {
            // The errno is read before `disconnect`, which makes further calls on the context.
            const AudioStatus status = pulseStatus(pa_context_errno(context));
            disconnect();
            return {connectStep(direction), status};
        }
    }
    bool ready = false;
    // Done once the stream is ready, has failed or terminated, or is gone. `onState` wakes the
    // connection on every state change, so the predicate is checked again each time.
    AudioStatus status = connection_->waitUntil([this] {
        if (!stream_) return true;
        const auto state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED ||
               state == PA_STREAM_TERMINATED;
    });
    {
        PulseConnection::Lock lock(*connection_);
        // Checked again under the lock, since `stream_` may have been cleared in the meantime.
        ready = status == 0 && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    if (ready) {
        // Blocks carry their capture time from the first one on; a server too slow to answer
        // only delays that.
        PulseConnection::Request timing;
        // The timing result is ignored and `start` succeeds either way; waiting lets latency
        // queries answer from the first block.
        connection_->run(timing, [&](pa_context*) {
            return pa_stream_update_timing_info(stream_, &finishRequest, &timing);
        });
        return {};
    }
    PulseConnection::Lock lock(*connection_);
    // The wait succeeded but the stream is not ready. The reason is the context's errno, KILLED
    // when that errno is 0, or connection-terminated when the context is gone.
    if (status == 0) {
        pa_context* context = connection_->context();
        const int error = context ? pa_context_errno(context) : PA_ERR_CONNECTIONTERMINATED;
        status = pulseStatus(error != 0 ? error : PA_ERR_KILLED);
    }
    disconnect();
    return {connectStep(direction), status};
}

void PulseStream::stop() {
    PulseConnection::Lock lock(*connection_);
    disconnect();
}

// The callbacks are cleared first, so the TERMINATED state that `pa_stream_disconnect` brings
// never reaches `onState` and never marks a deliberate stop as a failure.
void PulseStream::disconnect() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// The compare-exchange from 0 succeeds only for the first failure; later statuses are dropped.
void PulseStream::fail(AudioStatus status) noexcept {
    AudioStatus healthy = 0;
    failure_.compare_exchange_strong(healthy, status, std::memory_order_acq_rel);
}

// The connection is woken on every state change, not only on failure, so `start`'s wait sees READY
// as well.
void PulseStream::onState(pa_stream* stream, void* self) {
    auto& me = *static_cast<PulseStream*>(self);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        const int error = pa_context_errno(pa_stream_get_context(stream));
        me.fail(pulseStatus(error != 0 ? error : PA_ERR_KILLED));
    }
    me.connection_->wake();
}

// Drains every readable fragment in one call. The capture time is now minus the latency, so 10 000
// µs of latency dates the block 10 000 000 ns back; a negative latency moves the time forward, and
// when the latency is unavailable the time stays 0. Bytes of a partial frame are not counted in
// frames.
void PulseStream::onRead(pa_stream* stream, std::size_t, void* self) {
    auto& me = *static_cast<PulseStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        // The next byte to read was captured `latency` ago.
        std::int64_t captured = 0;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
            const auto nanos = static_cast<std::int64_t>(latency) * 1000;
            captured = monotonicNanos() + (negative ? nanos : -nanos);
        }
        const InputBlock block{static_cast<const float*>(data),
                               static_cast<std::int64_t>(bytes / me.frameBytes_), captured};
        if (block.frames > 0) me.callbacks_.onInput(block);
        pa_stream_drop(stream);
    }
}

// Fills the space the server asked for, in whatever chunks it offers, trimmed to whole frames.
// With 8-byte frames and 1000 bytes left, an offer of 1004 bytes becomes 1000. An offer of 6 bytes
// trims to 0, and the write is cancelled. The play time is now plus the latency, or just now when
// the latency is negative.
void PulseStream::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto& me = *static_cast<PulseStream*>(self);
    std::size_t left = bytes;
    while (left >= me.frameBytes_) {
        void* data = nullptr;
        std::size_t size = left;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) break;
        size = std::min(size, left);
        size -= size % me.frameBytes_;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        // What is written now is heard once everything the server holds ahead has played.
        pa_usec_t latency = 0;
        int negative = 0;
        std::int64_t playTime = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0)
            playTime =
                monotonicNanos() + (negative ? 0 : static_cast<std::int64_t>(latency) * 1000);
        const OutputBlock block{static_cast<float*>(data),
                                static_cast<std::int64_t>(size / me.frameBytes_),
                                me.request_.channels, playTime};
        me.callbacks_.onOutput(block);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        left -= size;
    }
}

// Every server event leads to a new server-info query; the event type and index are not looked at.
void PulseStream::onServerEvent(pa_context* context, pa_subscription_event_type_t, std::uint32_t,
                                void* self) {
    release(pa_context_get_server_info(context, &PulseStream::onServerInfo, self));
}

void PulseStream::onServerInfo(pa_context* context, const pa_server_info* info, void* self) {
    auto& me = *static_cast<PulseStream*>(self);
    // Acts only when the default sink's name differs from the sink already followed.
    if (!info || !info->default_sink_name || me.followedSink_ == info->default_sink_name) return;
    release(pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                             &PulseStream::onDefaultSink, self));
}

// Only the record call acts; the end-of-list and error calls both have a nonzero eol. The stream
// is moved only when ready; otherwise the new `deviceName_` is used at the next `start`.
void PulseStream::onDefaultSink(pa_context* context, const pa_sink_info* info, int eol,
                                void* self) {
    auto& me = *static_cast<PulseStream*>(self);
    if (eol != 0 || !info || !info->monitor_source_name) return;
    me.followedSink_ = info->name;
    me.deviceName_ = info->monitor_source_name;
    me.currentDevice_.store(sinkId(info->index), std::memory_order_release);
    if (me.stream_ && pa_stream_get_state(me.stream_) == PA_STREAM_READY)
        release(pa_context_move_source_output_by_name(context, pa_stream_get_index(me.stream_),
                                                      me.deviceName_.c_str(), nullptr, nullptr));
}

} // namespace vvx::platform::pulse
