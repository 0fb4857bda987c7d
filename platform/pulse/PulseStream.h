#pragma once
// A record or playback stream on its own connection, so that the server's other traffic never
// runs on (or waits behind) the thread that delivers audio. Opening finds the device; start
// connects the stream, stop disconnects it, so no callback runs outside start...stop.

#include "platform/AudioSystem.h"
#include "platform/pulse/PulseConnection.h"

#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <memory>
#include <string>

namespace vvx::platform::pulse {

struct StreamOptions {
    std::string server;
    std::string clientName;
    PulseConnection::Timeout timeout;
};

class PulseStream final : public AudioStream {
  public:
    static OpenedStream open(const StreamOptions& options, const StreamRequest& request,
                             StreamCallbacks callbacks);
    ~PulseStream() override;

    AudioFailure start() override;
    void stop() override;
    AudioStatus failure() const override { return failure_.load(std::memory_order_acquire); }
    std::uint32_t currentDevice() const override {
        return currentDevice_.load(std::memory_order_acquire);
    }

  private:
    PulseStream(const StreamOptions& options, const StreamRequest& request,
                StreamCallbacks callbacks);
    AudioFailure findDevice();
    AudioFailure followDefaultSink();
    void disconnect(); // lock held
    void fail(AudioStatus status) noexcept;
    pa_buffer_attr bufferAttributes() const;

    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                              std::uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self);

    const StreamRequest request_;
    const StreamCallbacks callbacks_;
    const std::size_t frameBytes_;
    std::unique_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr; // lock held
    std::string deviceName_;      // source recorded from or sink played into; lock held
    std::string followedSink_;    // monitor of the default sink: the sink followed; lock held
    std::atomic<AudioStatus> failure_{0};
    std::atomic<std::uint32_t> currentDevice_{0};
};

} // namespace vvx::platform::pulse
