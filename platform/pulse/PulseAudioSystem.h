#pragma once
// The audio system on the user's audio server, over libpulse (PulseAudio, or PipeWire's pulse
// server). Every call waits at most `timeout` for the server; a server that is not running or
// goes away gives errors and empty answers, never a hang. A connection that is not there (the
// server starts after us, restarted or crashed) is made in the background, retrying with a
// growing pause, and the next call also tries at once.

#include "platform/AudioSystem.h"
#include "platform/CaptureAccess.h"
#include "platform/SerialQueue.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vvx::platform {

namespace pulse {
class PulseConnection;
struct PulseDevice;
} // namespace pulse

class PulseAudioSystem final : public AudioSystem {
  public:
    struct Options {
        std::string server; // libpulse server string; empty: the user's server
        std::string clientName = "Veilvox";
        std::chrono::milliseconds timeout{5000};
    };

    PulseAudioSystem();
    explicit PulseAudioSystem(Options options);
    ~PulseAudioSystem() override;
    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    // Connected to the server right now.
    bool isConnected() const;
    // Told of every microphone capture the server refuses or starts (any thread).
    void setCaptureAccessObserver(CaptureAccessObserver observer);

    bool serverReachable() const override { return isConnected(); }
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
    struct Listener {
        AudioEvent event;
        std::uint32_t deviceId;
        Executor* executor;
        std::function<void()> onChange;
    };
    struct Tracked; // the server's state as of its last event; on the loop's thread only
    class Events;   // the loop-thread side: subscription, priming, change detection

    AudioStatus ensureConnected();
    // Tries to connect again after the pause, and again with a longer one until it works.
    void scheduleReconnect(std::chrono::milliseconds pause);
    std::optional<pulse::PulseDevice> lookup(std::uint32_t id);
    void fire(AudioEvent event, std::uint32_t deviceId = 0);
    // Every listener of the event, whatever its device.
    void fireEvery(AudioEvent event);

    const Options options_;
    std::unique_ptr<Tracked> tracked_;
    std::unique_ptr<pulse::PulseConnection> connection_;

    std::mutex listenersMutex_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextToken_ = 1;

    std::mutex reconnectMutex_;
    bool reconnectPending_ = false;
    bool stopping_ = false;
    std::unique_ptr<SerialQueue> reconnectQueue_;

    mutable std::mutex observerMutex_;
    std::shared_ptr<const CaptureAccessObserver> captureObserver_;
};

} // namespace vvx::platform
