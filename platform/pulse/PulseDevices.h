#pragma once
// How the server's sinks and sources become device records: one id space for both, the UID
// and name, channels, rate, volume and the transport read from the device's properties.

#include "platform/AudioSystem.h"

#include <pulse/introspect.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vvx::platform::pulse {

// Sources take the odd ids, sinks the even ones, so neither is ever 0 and both stay stable
// for as long as the server keeps the index.
std::uint32_t sourceId(std::uint32_t index) noexcept;
std::uint32_t sinkId(std::uint32_t index) noexcept;
struct DeviceRef {
    Direction direction; // input: a source, output: a sink
    std::uint32_t index;
};
std::optional<DeviceRef> deviceRef(std::uint32_t id) noexcept;

// What the transport is read from.
struct TransportHints {
    std::string bus;         // "device.bus"
    std::string api;         // "device.api"
    std::string formFactor;  // "device.form_factor"
    std::string deviceClass; // "device.class"
    std::string portType;    // the active port's type name, see portTypeName
    std::string portText;    // the active port's name and description
    bool hardware = false;   // the server flags the device as hardware
    bool network = false;    // ... or as a network device
    std::string description; // the device's description, for the virtual-product name test
};
// A description naming a virtual-device product (loopback cables and the like, ours included)
// makes the device virtual whatever bus it claims; the server's own marks come after.
Transport classifyTransport(const TransportHints& hints);
// "speaker", "headphones", "hdmi", ... for a PA_DEVICE_PORT_TYPE_* value; empty when unknown.
std::string portTypeName(std::uint32_t type);

// One sink or source as the server describes it.
struct PulseDevice {
    AudioDeviceInfo info;
    float volume = 0;              // average of its channels, 1 = the server's normal volume
    bool monitor = false;          // a sink's monitor source: never listed
    std::string monitorSourceName; // sinks: the name of their monitor source
};
// Same record, volume and kind: nothing a listener would notice changed.
bool operator==(const PulseDevice& a, const PulseDevice& b);

PulseDevice describeSink(const pa_sink_info& sink);
PulseDevice describeSource(const pa_source_info& source);

} // namespace vvx::platform::pulse
