/*
 * Turns the PulseAudio server's sink and source info records into PulseDevice values. `common`
 * copies the name, description, rate and property-list fields that both kinds share, and fills a
 * TransportHints along the way. `describeSink` and `describeSource` then add the id, channel
 * count, server flags, volume and monitor link, and only after that call `classifyTransport`. Ids
 * place sources and sinks in one numbering, which `deviceRef` maps back to a direction and a
 * server index. Equality compares the fields a listener sees, so a refreshed record can be told
 * apart from an unchanged one.
 */
#include "platform/pulse/PulseDevices.h"

#include "platform/VirtualProduct.h"

#include <pulse/proplist.h>
#include <pulse/volume.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>
#include <utility>

namespace vvx::platform::pulse {
namespace {

// A null list and a missing key both give the empty string, so callers compare against "" and
// never check for null.
std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// Each byte goes through unsigned char because `std::tolower` is undefined for negative char
// values, which any byte above 127 becomes where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Scales so that PA_VOLUME_NORM reads as 1.0; a channel average of half PA_VOLUME_NORM gives 0.5.
// An invalid volume, such as one with zero channels, gives 0 instead of a figure computed from it.
float averageVolume(const pa_cvolume& volume) {
    if (!pa_cvolume_valid(&volume)) return 0;
    return static_cast<float>(pa_cvolume_avg(&volume)) / static_cast<float>(PA_VOLUME_NORM);
}

// A template so the same code takes a sink port or a source port, which share name, description
// and type. With no active port, the port fields of both info and hints stay empty. `portText`
// joins name and description with a space so `classifyTransport` can search both in one pass.
template <class Port>
void describePort(const Port* port, AudioDeviceInfo& info, TransportHints& hints) {
    if (!port) return;
    info.activePort = port->name ? port->name : "";
    info.activePortType = portTypeName(port->type);
    hints.portType = info.activePortType;
    hints.portText = info.activePort + " " + (port->description ? port->description : "");
}

// Works on either `pa_sink_info` or `pa_source_info` through their shared member names. It writes
// the transport evidence into hints at the same time; the caller adds the hardware and network
// flags, the id, the channel count and the transport.
template <class Info> AudioDeviceInfo common(const Info& device, TransportHints& hints) {
    AudioDeviceInfo info;
    info.uid = device.name ? device.name : "";
    info.name = device.description ? device.description : "";
    info.sampleRate = device.sample_spec.rate;
    info.bus = property(device.proplist, PA_PROP_DEVICE_BUS);
    info.formFactor = property(device.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    hints.bus = info.bus;
    hints.formFactor = info.formFactor;
    hints.api = property(device.proplist, PA_PROP_DEVICE_API);
    hints.deviceClass = property(device.proplist, PA_PROP_DEVICE_CLASS);
    hints.description = info.name;
    describePort(device.active_port, info, hints);
    return info;
}

} // namespace

// Index 0 gives 1 and index 5 gives 11, so every source id is odd.
std::uint32_t sourceId(std::uint32_t index) noexcept {
    return index * 2 + 1;
}

// Index 0 gives 2 and index 5 gives 12, so every sink id is even and nonzero.
std::uint32_t sinkId(std::uint32_t index) noexcept {
    return index * 2 + 2;
}

// Reverses `sourceId` and `sinkId`: 11 gives input index 5, 12 gives output index 5. Id 0 belongs
// to neither kind and gives no ref.
std::optional<DeviceRef> deviceRef(std::uint32_t id) noexcept {
    if (id == 0) return {};
    if (id % 2 == 1) return DeviceRef{Direction::input, (id - 1) / 2};
    return DeviceRef{Direction::output, (id - 2) / 2};
}

// A linear search over the twelve listed types. Any other value, including
// PA_DEVICE_PORT_TYPE_UNKNOWN, gives an empty string.
std::string portTypeName(std::uint32_t type) {
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 12> names{{
        {PA_DEVICE_PORT_TYPE_SPEAKER, "speaker"},
        {PA_DEVICE_PORT_TYPE_HEADPHONES, "headphones"},
        {PA_DEVICE_PORT_TYPE_LINE, "line"},
        {PA_DEVICE_PORT_TYPE_MIC, "mic"},
        {PA_DEVICE_PORT_TYPE_HEADSET, "headset"},
        {PA_DEVICE_PORT_TYPE_HANDSET, "handset"},
        {PA_DEVICE_PORT_TYPE_EARPIECE, "earpiece"},
        {PA_DEVICE_PORT_TYPE_SPDIF, "spdif"},
        {PA_DEVICE_PORT_TYPE_HDMI, "hdmi"},
        {PA_DEVICE_PORT_TYPE_USB, "usb"},
        {PA_DEVICE_PORT_TYPE_BLUETOOTH, "bluetooth"},
        {PA_DEVICE_PORT_TYPE_NETWORK, "network"},
    }};
    for (const auto& [value, name] : names)
        if (value == type) return name;
    return {};
}

// The first test that matches wins, so order decides ties. A Bluetooth device that also reports a
// USB port type is bluetooth, and an HDMI port on a PCI card is hdmi before the pci bus could make
// it builtIn. Bus, port text and class are compared lower-cased; api and portType are compared
// exactly as given.
Transport classifyTransport(const TransportHints& hints) {
    if (namesVirtualProduct(hints.description)) return Transport::virtualDevice;
    const std::string bus = lower(hints.bus);
    const std::string port = lower(hints.portText);
    if (bus == "bluetooth" || hints.api == "bluez" || hints.portType == "bluetooth")
        return Transport::bluetooth;
    if (bus == "usb" || hints.portType == "usb") return Transport::usb;
    // Tested before the hdmi test, so a port whose text names DisplayPort is reported as
    // displayPort even when its port type is hdmi.
    if (contains(port, "displayport")) return Transport::displayPort;
    if (hints.portType == "hdmi" || contains(port, "hdmi")) return Transport::hdmi;
    if (hints.network || hints.portType == "network") return Transport::network;
    const std::string deviceClass = lower(hints.deviceClass);
    if (deviceClass == "abstract" || deviceClass == "filter" || deviceClass == "monitor")
        return Transport::virtualDevice;
    // The machine's own sound chip sits on the PCI bus (or a SoC's platform bus): its jacks
    // and speakers are what users know as built in. HDMI outputs of the same chip are above.
    if (hints.formFactor == "internal" || bus == "pci" || bus == "platform")
        return Transport::builtIn;
    // Reached only when nothing above matched. A device the server does not flag as hardware and
    // that names no bus counts as virtual; a hardware device with an unrecognised bus stays
    // unknown.
    if (!hints.hardware && bus.empty()) return Transport::virtualDevice;
    return Transport::unknown;
}

bool operator==(const PulseDevice& a, const PulseDevice& b) {
    // `std::tie` builds tuples of references and compares them element by element. A field added
    // to either struct is ignored here until it is listed.
    const auto fields = [](const PulseDevice& d) {
        const AudioDeviceInfo& i = d.info;
        return std::tie(i.id, i.uid, i.name, i.inputChannels, i.outputChannels, i.sampleRate,
                        i.transport, i.bus, i.formFactor, i.activePort, i.activePortType, d.volume,
                        d.monitor, d.monitorSourceName);
    };
    return fields(a) == fields(b);
}

// `common` has to run first because it fills the hints; the flags are added after it, and
// classification runs only once every hint is set. Only `outputChannels` is set, so
// `inputChannels` keeps its default.
PulseDevice describeSink(const pa_sink_info& sink) {
    TransportHints hints;
    PulseDevice device;
    device.info = common(sink, hints);
    device.info.id = sinkId(sink.index);
    device.info.outputChannels = sink.channel_map.channels;
    hints.hardware = (sink.flags & PA_SINK_HARDWARE) != 0;
    hints.network = (sink.flags & PA_SINK_NETWORK) != 0;
    device.info.transport = classifyTransport(hints);
    device.volume = averageVolume(sink.volume);
    device.monitorSourceName = sink.monitor_source_name ? sink.monitor_source_name : "";
    return device;
}

// Mirrors `describeSink`, with `inputChannels` in place of `outputChannels`. `monitor` is set when
// the source records a sink's output, that is, when `monitor_of_sink` names a real sink index.
PulseDevice describeSource(const pa_source_info& source) {
    TransportHints hints;
    PulseDevice device;
    device.info = common(source, hints);
    device.info.id = sourceId(source.index);
    device.info.inputChannels = source.channel_map.channels;
    hints.hardware = (source.flags & PA_SOURCE_HARDWARE) != 0;
    hints.network = (source.flags & PA_SOURCE_NETWORK) != 0;
    device.info.transport = classifyTransport(hints);
    device.volume = averageVolume(source.volume);
    device.monitor = source.monitor_of_sink != PA_INVALID_INDEX;
    return device;
}

} // namespace vvx::platform::pulse
