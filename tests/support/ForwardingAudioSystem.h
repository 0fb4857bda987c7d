/*
 * Passes every audio system call unchanged to the one given at construction, so a derived test
 * class can override a single virtual call and keep the inner system's behaviour for the rest. It
 * holds only a reference and owns nothing.
 */
#pragma once
// An audio system that hands every call to another one: tests derive from it to change one
// call (how streams open, say) and leave the rest to the simulation or the server.

#include "platform/AudioSystem.h"

#include <functional>
#include <utility>

namespace vvx::testing {

class ForwardingAudioSystem : public platform::AudioSystem {
  public:
    // Keeps a reference: inner must outlive this object.
    explicit ForwardingAudioSystem(platform::AudioSystem& inner) : inner_(inner) {}

    std::vector<platform::AudioDeviceInfo> devices() override { return inner_.devices(); }
    bool serverReachable() const override { return inner_.serverReachable(); }
    std::optional<platform::AudioDeviceInfo> device(std::uint32_t id) override {
        return inner_.device(id);
    }
    std::optional<std::uint32_t> deviceIdForUID(std::string_view uid) override {
        return inner_.deviceIdForUID(uid);
    }
    std::optional<std::uint32_t> defaultDevice(platform::Direction d) override {
        return inner_.defaultDevice(d);
    }
    platform::AudioStatus setDefaultDevice(platform::Direction d, std::uint32_t id) override {
        return inner_.setDefaultDevice(d, id);
    }
    std::optional<float> volume(std::uint32_t id, platform::Direction d) override {
        return inner_.volume(id, d);
    }
    bool setVolume(std::uint32_t id, platform::Direction d, float v) override {
        return inner_.setVolume(id, d, v);
    }
    std::optional<bool> isRecordedByAnotherClient(std::uint32_t id) override {
        return inner_.isRecordedByAnotherClient(id);
    }
    platform::ListenerResult addListener(platform::AudioEvent e, std::uint32_t id,
                                         platform::Executor& x, std::function<void()> f) override {
        // The callback is moved on, so the inner system owns it and its token comes back
        // unchanged.
        return inner_.addListener(e, id, x, std::move(f));
    }
    // Tokens come from the inner system, so removal goes there as well.
    void removeListener(std::uint64_t token) override { inner_.removeListener(token); }
    platform::OpenedStream openStream(const platform::StreamRequest& request,
                                      platform::StreamCallbacks callbacks) override {
        // Callbacks are moved through; the opened stream is whatever the inner system returns.
        return inner_.openStream(request, std::move(callbacks));
    }

  private:
    platform::AudioSystem& inner_;
};

} // namespace vvx::testing
