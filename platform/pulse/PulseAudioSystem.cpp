/*
 * Implements the AudioSystem interface over a PulseConnection, in two halves. Client calls such as
 * devices() or setVolume() first make sure the connection is ready. They then start libpulse
 * operations through PulseConnection::run and read what the collect* callbacks gathered into a
 * Request subclass. Events runs on the loop's thread with the lock held: once a context is ready
 * it subscribes, primes Tracked with the current server state, and fires listeners only for what
 * later events change. A lost connection resets Tracked and hands retries to a SerialQueue whose
 * pause doubles up to a cap, and the destructor stops that queue before the connection.
 */
#include "platform/pulse/PulseAudioSystem.h"

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseStream.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace vvx::platform {

using pulse::DeviceRef;
using pulse::PulseConnection;
using pulse::PulseDevice;
using pulse::pulseStatus;

namespace {

// Gathers what a sink or source query reports. The same struct serves list queries and by-index or
// by-name queries; the latter yield at most one entry.
struct DevicesRequest : PulseConnection::Request {
    std::vector<PulseDevice> devices;
};

// One callback for both sink and source queries, picked by Info and describe. Each call with eol 0
// and an info adds a device. eol > 0, a null info or eol < 0 finishes the request, so run() stops
// waiting only once the list has ended or failed.
template <class Info, PulseDevice (*describe)(const Info&)>
void collectDevice(pa_context* context, const Info* info, int eol, void* user) {
    auto& request = *static_cast<DevicesRequest*>(user);
    // The error is read from the context here, on the loop's thread. finish() takes the positive
    // PA_ERR_* value, and run() negates it later.
    if (eol < 0) return request.finish(pa_context_errno(context));
    if (eol > 0 || !info) return request.finish();
    request.devices.push_back(describe(*info));
}
// Plain function pointers with the signature libpulse expects, so devices(), lookup() and the
// by-name queries pass them straight through.
constexpr auto collectSink = &collectDevice<pa_sink_info, &pulse::describeSink>;
constexpr auto collectSource = &collectDevice<pa_source_info, &pulse::describeSource>;

// An absent default name is kept as an empty string, which defaultDevice() treats as no default.
struct ServerRequest : PulseConnection::Request {
    std::string defaultSink;
    std::string defaultSource;
};

// Server info comes in a single call with no eol marker, so a null info is the only failure sign;
// otherwise the request finishes here.
void collectServer(pa_context* context, const pa_server_info* info, void* user) {
    auto& request = *static_cast<ServerRequest*>(user);
    if (!info) return request.finish(pa_context_errno(context));
    request.defaultSink = info->default_sink_name ? info->default_sink_name : "";
    request.defaultSource = info->default_source_name ? info->default_source_name : "";
    request.finish();
}

// A client recording from a source: whether it counts as doing I/O on it. Our own record
// streams count too (the stick's audio bridge records the virtual microphone like any app);
// a corked stream moves no audio.
struct Recorder {
    // The raw libpulse source index from the source-output info, not a device id; callers turn it
    // into one with pulse::sourceId.
    std::uint32_t source = 0;
    bool active = false;
};

// A corked stream counts as inactive, so a recorder that pauses stops marking its source as
// recorded.
Recorder describeRecorder(const pa_source_output_info& info) {
    return {info.source, !info.corked};
}

struct RecordersRequest : PulseConnection::Request {
    std::vector<Recorder> recorders;
};

void collectRecorder(pa_context* context, const pa_source_output_info* info, int eol, void* user) {
    auto& request = *static_cast<RecordersRequest*>(user);
    if (eol < 0) return request.finish(pa_context_errno(context));
    if (eol > 0 || !info) return request.finish();
    request.recorders.push_back(describeRecorder(*info));
}

// Completion for the set-default and set-volume operations. Success is only a flag, so on failure
// the context's current error becomes the request's error.
void collectSuccess(pa_context* context, int success, void* user) {
    auto& request = *static_cast<PulseConnection::Request*>(user);
    request.finish(success ? 0 : pa_context_errno(context));
}

// Drops the operations whose results arrive only through their callbacks. A null operation,
// meaning libpulse did not start one, is skipped.
void release(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

// Reconnect pauses start here and double after each failed attempt up to the longest: 250, 500,
// 1000, 2000, 4000, 4000 ms, and so on.
constexpr std::chrono::milliseconds firstReconnectPause{250};
constexpr std::chrono::milliseconds longestReconnectPause{4000};

// Events tied to one device id. fire() matches their listeners by id, and addListener() checks
// that the device exists first. All other events are server-wide.
bool perDevice(AudioEvent event) {
    return event == AudioEvent::deviceProperties || event == AudioEvent::recordedByAnotherClient;
}

} // namespace

// The state the events compare against. devices is keyed by the ids that describeSink and
// describeSource give, the same key forget() erases by. ready records that a connection was
// reached, so a later failure knows whether there was anything to lose.
struct PulseAudioSystem::Tracked {
    std::map<std::uint32_t, PulseDevice> devices;
    std::string defaultSink;
    std::string defaultSource;
    std::map<std::uint32_t, Recorder> recorders; // by source-output index
    bool ready = false;

    // Sources with at least one uncorked recorder, as raw indices. The std::set keeps them sorted,
    // which the set difference in noteRecorder needs.
    std::set<std::uint32_t> recordedSources() const {
        std::set<std::uint32_t> sources;
        for (const auto& [index, recorder] : recorders)
            if (recorder.active) sources.insert(recorder.source);
        return sources;
    }
};

// Runs on the loop's thread, lock held. Priming reads the server's state without reporting it;
// events afterwards report what changed.
class PulseAudioSystem::Events {
  public:
    // Reached through the connection's state handler for every state of every context this object
    // has had.
    static void onState(PulseAudioSystem& self, pa_context_state_t state) {
        auto& tracked = *self.tracked_;
        if (state == PA_CONTEXT_READY) {
            tracked.ready = true;
            subscribe(self);
            // Also on the first connection: listeners registered while the server was still
            // coming up (a login session starts us early) learn of it here. After a restart,
            // ids may belong to other devices: owners look again.
            self.fire(AudioEvent::deviceList);
            self.fire(AudioEvent::defaultInput);
            self.fire(AudioEvent::defaultOutput);
            // recordedByAnotherClient is per-device, so fire() would reach only listeners of
            // device 0; fireEvery reaches all of them, whatever their device.
            self.fireEvery(AudioEvent::recordedByAnotherClient);
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            // Tracked is wiped on failure or termination, so the next priming starts empty and
            // compares against nothing stale. Only a connection that had been ready reports
            // serverLost and starts the reconnect loop; a connect attempt that never got ready is
            // left to whoever made it.
            const bool wasReady = tracked.ready;
            tracked = Tracked{};
            if (wasReady) {
                self.fire(AudioEvent::serverLost);
                // This runs on the loop's thread, where connect() refuses to run, so the retry is
                // only queued and connects later on the queue's thread.
                self.scheduleReconnect(firstReconnectPause);
            }
        }
    }

  private:
    // The event callback is set before subscribing. The priming queries use report false, which
    // fills Tracked without firing. Their results arrive later on this same thread, and none is
    // waited on, since waiting here would block the loop that delivers them.
    static void subscribe(PulseAudioSystem& self) {
        pa_context* context = self.connection_->context();
        pa_context_set_subscribe_callback(context, &Events::onEvent, &self);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        release(pa_context_subscribe(context, mask, nullptr, nullptr));
        release(pa_context_get_server_info(context, &Events::onServer<false>, &self));
        release(pa_context_get_sink_info_list(context, &Events::onSink<false>, &self));
        release(pa_context_get_source_info_list(context, &Events::onSource<false>, &self));
        release(pa_context_get_source_output_info_list(context, &Events::onRecorder<false>, &self));
    }

    // The event type packs a facility and a kind (new, change, remove), split by the two masks. A
    // removal drops the entry at once, since there is nothing left to query. New or changed
    // objects are fetched by index, and the on* callbacks decide whether anything visible changed.
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                        void* user) {
        auto& self = *static_cast<PulseAudioSystem*>(user);
        const bool removed =
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed)
                forget(self, pulse::sinkId(index));
            else
                release(pa_context_get_sink_info_by_index(context, index, &onSink<true>, user));
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            if (removed)
                forget(self, pulse::sourceId(index));
            else
                release(pa_context_get_source_info_by_index(context, index, &onSource<true>, user));
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            // Re-reading the server info lets onServer fire only for the default that actually
            // changed.
            release(pa_context_get_server_info(context, &onServer<true>, user));
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
            if (removed)
                noteRecorder(self, index, std::nullopt, true);
            else
                release(pa_context_get_source_output_info(context, index, &onRecorder<true>, user));
            break;
        default:
            break;
        }
    }

    // report is false while priming and true for later events. End-of-list calls and failures are
    // ignored, since nothing waits on these queries.
    template <bool report>
    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol == 0 && info)
            noteDevice(*static_cast<PulseAudioSystem*>(user), pulse::describeSink(*info), report);
    }

    template <bool report>
    static void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol == 0 && info)
            noteDevice(*static_cast<PulseAudioSystem*>(user), pulse::describeSource(*info), report);
    }

    // Compares before storing, so each direction fires only when its name differs. Example: the
    // default sink changes from A to B while the source stays C, and only defaultOutput fires.
    // While priming, the names are only stored.
    template <bool report>
    static void onServer(pa_context*, const pa_server_info* info, void* user) {
        if (!info) return;
        auto& self = *static_cast<PulseAudioSystem*>(user);
        auto& tracked = *self.tracked_;
        const std::string sink = info->default_sink_name ? info->default_sink_name : "";
        const std::string source = info->default_source_name ? info->default_source_name : "";
        if (report && sink != tracked.defaultSink) self.fire(AudioEvent::defaultOutput);
        if (report && source != tracked.defaultSource) self.fire(AudioEvent::defaultInput);
        tracked.defaultSink = sink;
        tracked.defaultSource = source;
    }

    template <bool report>
    static void onRecorder(pa_context*, const pa_source_output_info* info, int eol, void* user) {
        if (eol == 0 && info)
            noteRecorder(*static_cast<PulseAudioSystem*>(user), info->index,
                         describeRecorder(*info), report);
    }

    // Monitor sources are never tracked, matching devices(), which hides them. A new id fires
    // deviceList. A known id whose description differs is replaced and fires deviceProperties for
    // that id. An identical report fires nothing.
    static void noteDevice(PulseAudioSystem& self, const PulseDevice& device, bool report) {
        if (device.monitor) return;
        auto& devices = self.tracked_->devices;
        auto [known, added] = devices.try_emplace(device.info.id, device);
        if (added) {
            if (report) self.fire(AudioEvent::deviceList);
        } else if (known->second != device) {
            known->second = device;
            if (report) self.fire(AudioEvent::deviceProperties, device.info.id);
        }
    }

    // Fires only when the id was tracked, so removing a monitor source, which was never stored,
    // stays silent.
    static void forget(PulseAudioSystem& self, std::uint32_t id) {
        if (self.tracked_->devices.erase(id) > 0) self.fire(AudioEvent::deviceList);
    }

    // Compares the recorded sources before and after the change, so only sources whose state flips
    // are reported. Example: two uncorked recorders sit on source 3. Removing one leaves 3 in both
    // sets, and nothing fires; removing the second drops 3 and fires recordedByAnotherClient for
    // sourceId(3). Erasing an unknown index changes nothing.
    static void noteRecorder(PulseAudioSystem& self, std::uint32_t index,
                             std::optional<Recorder> recorder, bool report) {
        auto& tracked = *self.tracked_;
        const auto before = tracked.recordedSources();
        if (recorder)
            tracked.recorders[index] = *recorder;
        else
            tracked.recorders.erase(index);
        // While priming, recorders are stored but nothing is reported.
        if (!report) return;
        const auto after = tracked.recordedSources();
        std::vector<std::uint32_t> changed;
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(changed));
        for (std::uint32_t source : changed)
            self.fire(AudioEvent::recordedByAnotherClient, pulse::sourceId(source));
    }
};

PulseAudioSystem::PulseAudioSystem() : PulseAudioSystem(Options{}) {}

// tracked_ is built before connection_, and the state handler is set before the first connect,
// because onState reads tracked_ and PulseConnection wants its handler in place before connecting.
PulseAudioSystem::PulseAudioSystem(Options options)
    : options_(std::move(options)), tracked_(std::make_unique<Tracked>()),
      connection_(std::make_unique<PulseConnection>(options_.clientName, options_.server,
                                                    options_.timeout)) {
    connection_->setStateHandler(
        [this](pa_context_state_t state) { Events::onState(*this, state); });
    reconnectQueue_ = std::make_unique<SerialQueue>("pulse-reconnect");
    // A server that is not up yet does not fail construction: the object starts disconnected, and
    // the background loop keeps trying from the first pause.
    if (ensureConnected() != 0) scheduleReconnect(firstReconnectPause);
}

PulseAudioSystem::~PulseAudioSystem() {
    {
        std::lock_guard lock(reconnectMutex_);
        // Set under the mutex, so a queued retry that has not started returns at once and onState
        // can queue no new one.
        stopping_ = true;
    }
    // Waits for an attempt in progress; pauses not yet over are dropped.
    reconnectQueue_.reset();
    // Stops the loop first: no callback may see the members below half destroyed.
    connection_.reset();
}

// reconnectPending_ keeps at most one retry queued; a request made while one waits is dropped. The
// flag is cleared before the attempt, so a failure inside it can queue the next retry with double
// the pause.
void PulseAudioSystem::scheduleReconnect(std::chrono::milliseconds pause) {
    std::lock_guard lock(reconnectMutex_);
    if (stopping_ || reconnectPending_) return;
    reconnectPending_ = true;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    reconnectQueue_->after(nanos, [this, pause] {
        {
            std::lock_guard again(reconnectMutex_);
            reconnectPending_ = false;
            if (stopping_) return;
        }
        // ensureConnected runs outside reconnectMutex_ because it can block for up to the timeout.
        if (ensureConnected() != 0) scheduleReconnect(std::min(pause * 2, longestReconnectPause));
    });
}

bool PulseAudioSystem::isConnected() const {
    return connection_->isReady();
}

// Fast path without connect()'s serialising mutex. connect() checks readiness again under its own
// locks, so callers racing here still end up with one context.
AudioStatus PulseAudioSystem::ensureConnected() {
    if (connection_->isReady()) return 0;
    return connection_->connect();
}

// Asks the server directly rather than reading Tracked, which belongs to the loop's thread. Sinks
// come first, then sources. Any failed request gives an empty list rather than a partial one. Only
// sources are filtered for monitors; sinks are listed as they come.
std::vector<AudioDeviceInfo> PulseAudioSystem::devices() {
    if (ensureConnected() != 0) return {};
    DevicesRequest sinks;
    DevicesRequest sources;
    if (connection_->run(sinks, [&](pa_context* c) {
            return pa_context_get_sink_info_list(c, collectSink, &sinks);
        }) != 0)
        return {};
    if (connection_->run(sources, [&](pa_context* c) {
            return pa_context_get_source_info_list(c, collectSource, &sources);
        }) != 0)
        return {};
    std::vector<AudioDeviceInfo> out;
    for (const auto& sink : sinks.devices)
        out.push_back(sink.info);
    for (const auto& source : sources.devices)
        if (!source.monitor) out.push_back(source.info);
    return out;
}

// deviceRef decodes the id into a direction and a libpulse index; an id that decodes to nothing
// fails before any server traffic. The by-index query yields one device, or none when the index is
// gone, and a monitor source counts as not found, as in devices().
std::optional<PulseDevice> PulseAudioSystem::lookup(std::uint32_t id) {
    const auto ref = pulse::deviceRef(id);
    if (!ref || ensureConnected() != 0) return {};
    DevicesRequest request;
    const AudioStatus status = connection_->run(request, [&](pa_context* c) {
        return ref->direction == Direction::output
                   ? pa_context_get_sink_info_by_index(c, ref->index, collectSink, &request)
                   : pa_context_get_source_info_by_index(c, ref->index, collectSource, &request);
    });
    if (status != 0 || request.devices.empty() || request.devices.front().monitor) return {};
    return request.devices.front();
}

std::optional<AudioDeviceInfo> PulseAudioSystem::device(std::uint32_t id) {
    if (auto found = lookup(id)) return found->info;
    return {};
}

// The uid is used as the server's device name. Sinks are searched before sources, so a name found
// as both resolves to the sink. A failed by-name query is treated like no match.
std::optional<std::uint32_t> PulseAudioSystem::deviceIdForUID(std::string_view uid) {
    if (uid.empty() || ensureConnected() != 0) return {};
    const std::string name(uid);
    DevicesRequest sinks;
    if (connection_->run(sinks,
                         [&](pa_context* c) {
                             return pa_context_get_sink_info_by_name(c, name.c_str(), collectSink,
                                                                     &sinks);
                         }) == 0 &&
        !sinks.devices.empty())
        return sinks.devices.front().info.id;
    DevicesRequest sources;
    if (connection_->run(sources,
                         [&](pa_context* c) {
                             return pa_context_get_source_info_by_name(c, name.c_str(),
                                                                       collectSource, &sources);
                         }) == 0 &&
        !sources.devices.empty() && !sources.devices.front().monitor)
        return sources.devices.front().info.id;
    return {};
}

// Two round trips: the server info gives the default's name, then a by-name query turns it into an
// id. An unset default (empty name), a vanished device or a monitor default source all give no
// answer.
std::optional<std::uint32_t> PulseAudioSystem::defaultDevice(Direction direction) {
    if (ensureConnected() != 0) return {};
    ServerRequest server;
    if (connection_->run(server, [&](pa_context* c) {
            return pa_context_get_server_info(c, collectServer, &server);
        }) != 0)
        return {};
    const std::string& name =
        direction == Direction::input ? server.defaultSource : server.defaultSink;
    if (name.empty()) return {};
    DevicesRequest request;
    const AudioStatus status = connection_->run(request, [&](pa_context* c) {
        return direction == Direction::output
                   ? pa_context_get_sink_info_by_name(c, name.c_str(), collectSink, &request)
                   : pa_context_get_source_info_by_name(c, name.c_str(), collectSource, &request);
    });
    if (status != 0 || request.devices.empty() || request.devices.front().monitor) return {};
    return request.devices.front().info.id;
}

// The id must decode, exist and match the requested direction; otherwise the result is the negated
// PA_ERR_NOENTITY. The server takes defaults by name, so the looked-up uid is passed rather than
// the index.
AudioStatus PulseAudioSystem::setDefaultDevice(Direction direction, std::uint32_t id) {
    if (const AudioStatus status = ensureConnected()) return status;
    const auto ref = pulse::deviceRef(id);
    const auto found = lookup(id);
    if (!ref || !found || ref->direction != direction) return pulseStatus(PA_ERR_NOENTITY);
    PulseConnection::Request request;
    return connection_->run(request, [&](pa_context* c) {
        return direction == Direction::output
                   ? pa_context_set_default_sink(c, found->info.uid.c_str(), collectSuccess,
                                                 &request)
                   : pa_context_set_default_source(c, found->info.uid.c_str(), collectSuccess,
                                                   &request);
    });
}

// Reads from a fresh lookup and clamps into 0..1, so a value above 1 from describeSink or
// describeSource reads as 1.
std::optional<float> PulseAudioSystem::volume(std::uint32_t id, Direction direction) {
    const auto ref = pulse::deviceRef(id);
    if (!ref || ref->direction != direction) return {};
    const auto found = lookup(id);
    if (!found) return {};
    return std::clamp(found->volume, 0.0f, 1.0f);
}

// The negated range test also rejects NaN, because every comparison with NaN is false. Every
// channel gets the same volume. With PA_VOLUME_NORM at 65536, a value of 0.5 becomes
// lround(32768.0) = 32768 on each of the device's channels.
bool PulseAudioSystem::setVolume(std::uint32_t id, Direction direction, float value) {
    const auto ref = pulse::deviceRef(id);
    if (!ref || ref->direction != direction || !(value >= 0.0f && value <= 1.0f)) return false;
    const auto found = lookup(id);
    if (!found) return false;
    const auto channels =
        direction == Direction::output ? found->info.outputChannels : found->info.inputChannels;
    pa_cvolume volume;
    pa_cvolume_set(&volume, static_cast<unsigned>(channels),
                   static_cast<pa_volume_t>(std::lround(value * PA_VOLUME_NORM)));
    PulseConnection::Request request;
    return connection_->run(request, [&](pa_context* c) {
        return direction == Direction::output
                   ? pa_context_set_sink_volume_by_index(c, ref->index, &volume, collectSuccess,
                                                         &request)
                   : pa_context_set_source_volume_by_index(c, ref->index, &volume, collectSuccess,
                                                           &request);
    }) == 0;
}

// Queries the server directly rather than Tracked, and counts this process's own uncorked record
// streams as well. lookup() confirms that the source still exists and is not a monitor. A source
// with no uncorked recorder answers false, and a failed query gives no answer.
std::optional<bool> PulseAudioSystem::isRecordedByAnotherClient(std::uint32_t id) {
    const auto ref = pulse::deviceRef(id);
    if (!ref || ref->direction != Direction::input || !lookup(id)) return {};
    RecordersRequest request;
    if (connection_->run(request, [&](pa_context* c) {
            return pa_context_get_source_output_info_list(c, collectRecorder, &request);
        }) != 0)
        return {};
    return std::any_of(request.recorders.begin(), request.recorders.end(),
                       [&](const Recorder& r) { return r.source == ref->index && r.active; });
}

// Tokens start at 1 and rise with each registration, so the 0 in a failed result is never a live
// token. The executor is kept by pointer and posted to on every matching event, so it has to
// outlive the registration.
ListenerResult PulseAudioSystem::addListener(AudioEvent event, std::uint32_t deviceId,
                                             Executor& executor, std::function<void()> onChange) {
    if (!onChange) return {pulseStatus(PA_ERR_INVALID), 0};
    // Server-wide events need no server yet: they fire once it comes. A device's events need
    // the device.
    if (perDevice(event)) {
        if (const AudioStatus status = ensureConnected()) return {status, 0};
        const auto ref = pulse::deviceRef(deviceId);
        // deviceProperties fits any device; recordedByAnotherClient fits only an input device.
        const bool fits = event != AudioEvent::recordedByAnotherClient ||
                          (ref && ref->direction == Direction::input);
        if (!fits || !lookup(deviceId)) return {pulseStatus(PA_ERR_NOENTITY), 0};
    }
    std::lock_guard lock(listenersMutex_);
    const std::uint64_t token = nextToken_++;
    listeners_.emplace(token, Listener{event, deviceId, &executor, std::move(onChange)});
    return {0, token};
}

// An unknown or already removed token is ignored.
void PulseAudioSystem::removeListener(std::uint64_t token) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(token);
}

void PulseAudioSystem::fireEvery(AudioEvent event) {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [token, listener] : listeners_)
        if (listener.event == event) listener.executor->post(listener.onChange);
}

// Callers are the Events callbacks on the loop's thread. Holding listenersMutex_ while posting
// keeps removeListener from erasing an entry mid-loop. For server-wide events deviceId is ignored
// and every listener of the event is reached.
void PulseAudioSystem::fire(AudioEvent event, std::uint32_t deviceId) {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [token, listener] : listeners_)
        if (listener.event == event && (!perDevice(event) || listener.deviceId == deviceId))
            listener.executor->post(listener.onChange);
}

// A fresh shared object to const each time, so a stream that already took the previous pointer
// keeps that observer.
void PulseAudioSystem::setCaptureAccessObserver(CaptureAccessObserver observer) {
    std::lock_guard lock(observerMutex_);
    captureObserver_ = std::make_shared<const CaptureAccessObserver>(std::move(observer));
}

// The stream gets only the options, not connection_. The observer is copied out under the mutex,
// so it can be replaced concurrently.
OpenedStream PulseAudioSystem::openStream(const StreamRequest& request, StreamCallbacks callbacks) {
    std::shared_ptr<const CaptureAccessObserver> observer;
    {
        std::lock_guard lock(observerMutex_);
        observer = captureObserver_;
    }
    return watchCaptureAccess(
        pulse::PulseStream::open({options_.server, options_.clientName, options_.timeout}, request,
                                 std::move(callbacks)),
        request, std::move(observer));
}

} // namespace vvx::platform
