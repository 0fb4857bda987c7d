#pragma once
// The audio server as the engine and the control side see it: devices, defaults, volumes,
// who records from what, change listeners and real-time streams. Backends: PulseAudio (also
// PipeWire's pulse server) for users, SimulatedAudioSystem for tests.
//
// Ids: sources and sinks share one 32-bit id space, stable while the device exists; 0 is never
// a device. A device's UID is the server's device name ("Veilvox_Mic"), its name the
// description. Monitor sources of sinks are not listed as devices: they are not microphones,
// and are reached through a monitor stream instead.

#include "platform/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::platform {

// 0 is success; anything else is the backend's own error code (for PulseAudio, the negated
// PA_ERR_* value). Callers show it as "<step> failed: <error text> (<code>)".
using AudioStatus = std::int32_t;

// The audio server's words for a status, e.g. "No such entity"; "unknown error" for codes it
// does not know.
std::string audioStatusText(AudioStatus status);

// The steps every backend takes to run a stream, whatever it calls them: reach the server, find
// the device, agree on the format, start moving audio.
enum class StreamStage { connect, device, format, start };

// Which step failed and how; status 0 means nothing failed. `step` is the backend's own name of
// the call, for the log; `stage` is what users are told about.
struct AudioFailure {
    std::string step;
    AudioStatus status = 0;
    StreamStage stage = StreamStage::start;
    explicit operator bool() const noexcept { return status != 0; }
};

enum class Direction { input, output };

enum class Transport {
    unknown,
    builtIn,
    usb,
    bluetooth,
    pci,
    hdmi,
    displayPort,
    virtualDevice,
    network
};

struct AudioDeviceInfo {
    std::uint32_t id = 0;
    std::string uid;  // the server's device name
    std::string name; // the description, as the server gives it
    std::int64_t inputChannels = 0;
    std::int64_t outputChannels = 0;
    double sampleRate = 0;
    Transport transport = Transport::unknown;
    std::string bus;            // the device's "device.bus" property ("pci", "usb", "bluetooth"...)
    std::string formFactor;     // "device.form_factor" ("internal", "speaker", "headset"...)
    std::string activePort;     // name of the active port, empty when the device has none
    std::string activePortType; // "speaker", "headphones", "headset", "hdmi", "mic"... or empty
};

enum class AudioEvent {
    deviceList,              // a device appeared or went away (device id ignored)
    defaultInput,            // the default source changed (device id ignored)
    defaultOutput,           // the default sink changed (device id ignored)
    deviceProperties,        // volume, port or format of one device changed
    recordedByAnotherClient, // some client started or stopped recording from one source
    serverLost,              // the connection to the audio server ended (device id ignored)
};

struct ListenerResult {
    AudioStatus status = 0;
    std::uint64_t token = 0; // for removeListener; 0 when registration failed
};

// One block delivered by a record stream, on the backend's real-time thread.
struct InputBlock {
    const float* samples =
        nullptr; // frames × channels, interleaved; null where the server lost audio
    std::int64_t frames = 0;
    std::int64_t hostTimeNanos =
        0; // capture time of the first frame (monotonic clock); 0 = unknown
};

// One block a playback stream wants filled, on the backend's real-time thread. Every sample
// must be written.
struct OutputBlock {
    float* samples = nullptr; // frames × channels, interleaved
    std::int64_t frames = 0;
    int channels = 1;
    // When the first frame reaches the device (monotonic clock), as a recorder of its monitor
    // hears it: later than now by what the server already holds ahead; 0 = unknown.
    std::int64_t playTimeNanos = 0;
};

// How a stream's audio thread is scheduled. Real time only for the live path (a protection
// session's or a pass-through's own microphone and feed streams), where a late block is heard;
// RealtimeKit's allowance is per user and shared with the sound server and other audio programs.
enum class StreamPriority { normal, realtime };

struct StreamRequest {
    Direction direction = Direction::input;
    // The device to record from or play into. For a monitor stream, the sink whose output is
    // recorded; 0 there means the default sink, followed when it changes.
    std::uint32_t deviceId = 0;
    bool monitor = false;
    double sampleRate = 0;
    int channels = 1;
    std::int64_t latencyFrames = 0; // requested buffering; 0 leaves it to the backend
    std::string name;               // the stream's name as other clients see it
    StreamPriority priority = StreamPriority::normal;
};

struct StreamCallbacks {
    std::function<void(const InputBlock&)> onInput;   // real-time: no locks, no allocation, no logs
    std::function<void(const OutputBlock&)> onOutput; // real-time: no locks, no allocation, no logs
};

class AudioStream {
  public:
    virtual ~AudioStream() = default; // stops the stream and releases it; no callback runs after
    virtual AudioFailure start() = 0;
    virtual void stop() = 0; // may be started again
    // 0 while the stream is healthy; the backend's error once it failed (server gone, device
    // removed). A failed stream delivers no more callbacks.
    virtual AudioStatus failure() const = 0;
    // The sink a monitor stream records from right now (0 when unknown); the stream's device
    // otherwise.
    virtual std::uint32_t currentDevice() const = 0;
};

struct OpenedStream {
    std::unique_ptr<AudioStream> stream; // set when failure is empty
    AudioFailure failure;
};

class AudioSystem {
  public:
    virtual ~AudioSystem() = default;

    // Every device in the server's order; empty when the server can't be asked.
    virtual std::vector<AudioDeviceInfo> devices() = 0;
    // Whether the server answers now: false while it is down or restarting, when an empty
    // device list says nothing about what is installed.
    virtual bool serverReachable() const { return true; }
    virtual std::optional<AudioDeviceInfo> device(std::uint32_t id) = 0;
    virtual std::optional<std::uint32_t> deviceIdForUID(std::string_view uid) = 0;

    virtual std::optional<std::uint32_t> defaultDevice(Direction direction) = 0;
    virtual AudioStatus setDefaultDevice(Direction direction, std::uint32_t id) = 0;

    // Volume 0...1 of a device in one direction; absent (or false) where it has no such control.
    virtual std::optional<float> volume(std::uint32_t id, Direction direction) = 0;
    virtual bool setVolume(std::uint32_t id, Direction direction, float value) = 0;

    // Whether any client records from the source, this process's own streams included (each
    // stream is a client of its own; the one asking never records); absent when unknown.
    virtual std::optional<bool> isRecordedByAnotherClient(std::uint32_t id) = 0;

    // Calls onChange on the executor whenever the event happens (for per-device events, on that
    // device). After removeListener returns nothing new is posted; tasks already posted still
    // run, so callbacks must hold their owner weakly.
    // Listeners outlive a restart of the audio server: whenever the backend connects, the first
    // time included, it fires the device-list, default-device and recording listeners, since
    // anything may have changed meanwhile. Server-wide events may be listened to while the
    // server is still down (it may come up after us); a device's events need the device.
    virtual ListenerResult addListener(AudioEvent event, std::uint32_t deviceId, Executor& executor,
                                       std::function<void()> onChange) = 0;
    virtual void removeListener(std::uint64_t token) = 0;

    virtual OpenedStream openStream(const StreamRequest& request, StreamCallbacks callbacks) = 0;
};

} // namespace vvx::platform
