/*
 * Builds Source values from the audio system's device records, ranks devices for automatic choice,
 * finds the two virtual devices by UID and the default input, and lists devices with an input
 * channel. from reads the transport from the audio system to set fallbackRank; the lookups wrap
 * from and give nothing when the device is absent. A std::hash specialisation combines every field
 * that the defaulted equality compares.
 */
#include "app/control/Source.h"

namespace vvx::control {

using platform::Transport;

// A virtual device ranks 5 whatever its transport; e.g. a USB microphone ranks 1, a Bluetooth
// headset 2, a network device 3.
std::int64_t fallbackRank(Transport transport, bool isVirtual) {
    if (isVirtual) return 5;
    switch (transport) {
    case Transport::builtIn:
        return 0;
    case Transport::usb:
    case Transport::pci:
    case Transport::hdmi:
    case Transport::displayPort:
        return 1;
    case Transport::bluetooth:
        return 2;
    // The server's own devices (filter chains such as a noise-cancelled microphone, null
    // devices, sources without a bus) are ranked by the name test above, like any other.
    case Transport::virtualDevice:
    case Transport::network:
    case Transport::unknown:
        break;
    }
    return 3;
}

Source Source::from(platform::AudioSystem& system, const engine::AudioDevice& device) {
    // A device the audio system has no record for ranks as unknown, 3, unless it is virtual.
    const auto info = system.device(device.id);
    const bool isVirtual = device.isVirtual();
    return {device.id, device.name, isVirtual,
            control::fallbackRank(info ? info->transport : Transport::unknown, isVirtual)};
}

Source Source::from(const platform::AudioDeviceInfo& info) {
    const auto device = engine::AudioDevice::fromInfo(info);
    const bool isVirtual = device.isVirtual();
    return {device.id, device.name, isVirtual, control::fallbackRank(info.transport, isVirtual)};
}

std::optional<Source> Source::virtualMic(platform::AudioSystem& system) {
    if (auto device = engine::AudioDevice::fromUID(system, virtualMicUID))
        return from(system, *device);
    return std::nullopt;
}

std::optional<Source> Source::feed(platform::AudioSystem& system) {
    if (auto device = engine::AudioDevice::fromUID(system, feedUID)) return from(system, *device);
    return std::nullopt;
}

std::optional<Source> Source::defaultInput(platform::AudioSystem& system) {
    if (auto device = engine::AudioDevice::defaultDevice(system, true))
        return from(system, *device);
    return std::nullopt;
}

std::vector<Source> Source::inputs(platform::AudioSystem& system,
                                   const std::optional<Source>& excluding) {
    std::vector<Source> out;
    // Exclusion is by id only; e.g. the virtual microphone passed as excluding is left out of the
    // list.
    for (const auto& info : system.devices())
        if (info.inputChannels >= 1 && !(excluding && excluding->id == info.id))
            out.push_back(from(info));
    return out;
}

engine::AudioDevice audioDevice(platform::AudioSystem& system, std::uint32_t id) {
    // The full list is searched first; only an id not listed is looked up on its own.
    for (auto& device : engine::AudioDevice::all(system))
        if (device.id == id) return device;
    return engine::AudioDevice::fromId(system, id);
}

} // namespace vvx::control

std::size_t
std::hash<vvx::control::Source>::operator()(const vvx::control::Source& source) const noexcept {
    std::size_t seed = 0;
    // Mixes each field's hash into seed in a fixed order, so equal sources give equal hashes.
    const auto combine = [&seed](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<std::uint32_t>{}(source.id));
    combine(std::hash<std::string>{}(source.name));
    combine(std::hash<bool>{}(source.isVirtual));
    combine(std::hash<std::int64_t>{}(source.fallbackRank));
    return seed;
}
