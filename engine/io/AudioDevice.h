#pragma once
// The engine's record of one audio device, with the device list and the lookups by id, by UID
// and by default role. Reads never fail: what can't be read is empty, 0 or absent.

#include "platform/AudioSystem.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::engine {

struct AudioDevice {
    std::uint32_t id = 0;
    std::string name; // blanks and tabs trimmed at both ends
    std::int64_t inputChannels = 0;
    std::int64_t outputChannels = 0;
    double sampleRate = 0;
    platform::Transport transport = platform::Transport::unknown; // as the backend classifies it

    // The record of what the audio system reports.
    static AudioDevice fromInfo(const platform::AudioDeviceInfo& info);
    // The record for an id; an id that is no device gives an empty name, no channels, rate 0.
    static AudioDevice fromId(platform::AudioSystem& system, std::uint32_t id);
    static std::optional<AudioDevice> fromUID(platform::AudioSystem& system, std::string_view uid);
    static std::vector<AudioDevice> all(platform::AudioSystem& system);
    // The default device, taken from the list; absent when it isn't listed.
    static std::optional<AudioDevice> defaultDevice(platform::AudioSystem& system, bool input);
    // A decimal id selects that device; otherwise an exact, then a partial, case-blind name match
    // among the devices with channels in that direction.
    static std::optional<AudioDevice> find(platform::AudioSystem& system, std::string_view query,
                                           bool input);

    // The name names a virtual-device product (loopback cables and the like, ours included).
    // The server's own class of a device (filters, monitors, null sinks) is `transport`: a
    // filtered microphone is still the user's microphone.
    bool isVirtual() const;
    // True when at least one volume control took the value.
    bool setVolume(platform::AudioSystem& system, float value, bool input) const;
    std::optional<float> volume(platform::AudioSystem& system, bool input) const;
    // "[73] Desk Mic (in:1, 48000 Hz)", with " [virtual]" for virtual devices.
    std::string description() const;

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

} // namespace vvx::engine
