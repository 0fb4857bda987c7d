#pragma once
// A microphone or other audio device as the application sees it, and the lookups that find the
// two virtual devices, the default input and the list of microphones. Lookups keep no state and
// may run on any thread; what the audio system can't answer is simply absent.

#include "engine/io/AudioDevice.h"
#include "platform/AudioSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vvx::control {

// The microphone other apps record from, and the device the engine plays into.
inline constexpr const char* virtualMicUID = "Veilvox_Mic";
inline constexpr const char* feedUID = "Veilvox_Feed";

struct Source {
    std::uint32_t id = 0;
    std::string name;
    bool isVirtual = false;
    // Preference when an input is picked automatically: 0 (built in) to 5 (virtual), lower wins.
    std::int64_t fallbackRank = 0;

    friend bool operator==(const Source&, const Source&) = default;

    // Name and virtual test from the record; the rank from the device's transport.
    static Source from(platform::AudioSystem& system, const engine::AudioDevice& device);
    static Source from(const platform::AudioDeviceInfo& info);

    static std::optional<Source> virtualMic(platform::AudioSystem& system);
    static std::optional<Source> feed(platform::AudioSystem& system);
    static std::optional<Source> defaultInput(platform::AudioSystem& system);
    // Every device with an input channel, in the audio system's order, except `excluding`.
    static std::vector<Source> inputs(platform::AudioSystem& system,
                                      const std::optional<Source>& excluding);
};

std::int64_t fallbackRank(platform::Transport transport, bool isVirtual);

// The engine's record for a device id: from the device list when listed, else looked up alone.
engine::AudioDevice audioDevice(platform::AudioSystem& system, std::uint32_t id);

} // namespace vvx::control

template <> struct std::hash<vvx::control::Source> {
    std::size_t operator()(const vvx::control::Source& source) const noexcept;
};
