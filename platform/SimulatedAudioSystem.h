#pragma once
// An audio server for tests: a device table the test edits, listeners fired on their executors
// when it changes, one-shot failures injected per call, and streams the test drives by hand
// (it pushes input blocks and asks for rendered output). Thread-safe; streams must not outlive
// the system that opened them.

#include "platform/AudioSystem.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vvx::platform {

class SimulatedAudioSystem final : public AudioSystem {
  public:
    // Statuses the simulation reports by itself (negated PulseAudio error codes).
    static constexpr AudioStatus invalidArgument = -3; // PA_ERR_INVALID
    static constexpr AudioStatus noSuchDevice = -5;    // PA_ERR_NOENTITY
    static constexpr AudioStatus streamKilled = -12;   // PA_ERR_KILLED
    static constexpr AudioStatus connectionLost = -11; // PA_ERR_CONNECTIONTERMINATED

    class Stream;

    SimulatedAudioSystem() = default;
    ~SimulatedAudioSystem() override;
    SimulatedAudioSystem(const SimulatedAudioSystem&) = delete;
    SimulatedAudioSystem& operator=(const SimulatedAudioSystem&) = delete;

    // --- The device table. Every change fires the matching listeners.
    // Adds a device at the end of the list; id 0 takes the next free id. Returns the id.
    // A new device has no volume controls and nobody recording from it.
    std::uint32_t addDevice(AudioDeviceInfo info);
    // Removes a device; streams on it fail with streamKilled. Defaults are left as they are,
    // so a default can point at a device that is no longer listed.
    void removeDevice(std::uint32_t id);
    // Replaces the record with the same id (fires deviceProperties).
    void updateDevice(const AudioDeviceInfo& info);
    // Sets a default without any check (absent: the server has none).
    void setDefault(Direction direction, std::optional<std::uint32_t> id);
    // Absent: the server can't tell.
    void setRecordedByAnotherClient(std::uint32_t id, std::optional<bool> running);
    // A volume control in one direction (absent: the device has none there).
    void setVolumeControl(std::uint32_t id, Direction direction, std::optional<float> value);
    // The server goes away: every read fails or is empty, every stream fails with status,
    // serverLost listeners fire. restoreServer brings the same table back and fires the
    // device-list, default and recording listeners, as a backend that reconnects does.
    void loseServer(AudioStatus status = connectionLost);
    void restoreServer();

    // --- One-shot failures: each makes the next matching call fail with status.
    void failNextSetDefault(AudioStatus status);
    void failNextAddListener(AudioEvent event, AudioStatus status);
    void failNextOpenStream(std::string step, AudioStatus status,
                            StreamStage stage = StreamStage::device);
    void failNextStart(AudioStatus status);

    // --- Teardown checks and access to open streams.
    std::size_t listenerCount() const;
    std::size_t liveStreamCount() const;
    // Live streams in the order they were opened.
    std::vector<Stream*> streams() const;
    Stream* lastStream() const; // null when none is live

    // --- AudioSystem
    bool serverReachable() const override;
    std::vector<AudioDeviceInfo> devices() override;
    std::optional<AudioDeviceInfo> device(std::uint32_t id) override;
    std::optional<std::uint32_t> deviceIdForUID(std::string_view uid) override;
    std::optional<std::uint32_t> defaultDevice(Direction direction) override;
    AudioStatus setDefaultDevice(Direction direction, std::uint32_t id) override;
    std::optional<float> volume(std::uint32_t id, Direction direction) override;
    bool setVolume(std::uint32_t id, Direction direction, float value) override;
    std::optional<bool> isRecordedByAnotherClient(std::uint32_t id) override;
    ListenerResult addListener(AudioEvent event, std::uint32_t deviceId, Executor& executor,
                               std::function<void()> onChange) override;
    void removeListener(std::uint64_t token) override;
    OpenedStream openStream(const StreamRequest& request, StreamCallbacks callbacks) override;

  private:
    struct Device {
        AudioDeviceInfo info;
        std::optional<float> volume[2];
        std::optional<bool> running = false;
    };
    struct Listener {
        AudioEvent event;
        std::uint32_t deviceId;
        Executor* executor;
        std::function<void()> onChange;
    };

    Device* findLocked(std::uint32_t id);
    void fireLocked(AudioEvent event, std::uint32_t deviceId = 0);
    void forget(Stream* stream);

    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::optional<std::uint32_t> defaults_[2];
    bool reachable_ = true;
    std::uint32_t nextId_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextToken_ = 1;
    std::vector<Stream*> streams_;

    std::optional<AudioStatus> setDefaultFailure_;
    std::map<AudioEvent, AudioStatus> addListenerFailures_;
    std::optional<AudioFailure> openFailure_;
    std::optional<AudioStatus> startFailure_;
};

// A stream the test drives. Deliveries run the unit's callback on the calling thread, only
// while the stream is started and has not failed. Drive a stream from one thread at a time.
class SimulatedAudioSystem::Stream final : public AudioStream {
  public:
    Stream(SimulatedAudioSystem& system, StreamRequest request, StreamCallbacks callbacks);
    ~Stream() override;

    AudioFailure start() override;
    void stop() override;
    AudioStatus failure() const override;
    std::uint32_t currentDevice() const override;

    const StreamRequest& request() const { return request_; }
    bool isStarted() const { return started_.load(); }

    // Record streams: hands one block (frames × channels interleaved, or null for lost audio)
    // to onInput. False when nothing was delivered.
    bool pushInput(const float* samples, std::int64_t frames, std::int64_t hostTimeNanos = 0);
    bool pushInput(const std::vector<float>& samples, std::int64_t hostTimeNanos = 0);
    // Playback streams: asks onOutput for frames and returns them interleaved. The buffer starts
    // as NaN so that samples the unit failed to write stand out. Empty when nothing ran.
    // playTimeNanos: when the block's first frame reaches the device, 0 for unknown.
    std::vector<float> renderOutput(std::int64_t frames, std::int64_t playTimeNanos = 0);
    // The server ends the stream with status (nonzero); no callback runs after it.
    void fail(AudioStatus status);

  private:
    bool running() const { return started_.load() && failure_.load() == 0; }

    SimulatedAudioSystem& system_;
    const StreamRequest request_;
    const StreamCallbacks callbacks_;
    std::atomic<bool> started_{false};
    std::atomic<AudioStatus> failure_{0};
};

} // namespace vvx::platform
