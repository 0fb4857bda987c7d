// How the server's sinks and sources become device records: ids, fields and transports.

#include "platform/pulse/PulseDevices.h"

#include <pulse/proplist.h>

#include <gtest/gtest.h>

namespace vvx::platform::pulse {
namespace {

// Source and sink ids made from the same index never collide and are never zero. deviceRef turns
// each back into its direction and index, and id zero turns into nothing.
TEST(PulseDevicesTest, SinksAndSourcesShareOneIdSpaceWithoutZero) {
    for (std::uint32_t index : {0u, 1u, 7u, 1'000'000u}) {
        EXPECT_NE(sourceId(index), sinkId(index));
        EXPECT_NE(sourceId(index), 0u);
        const auto source = deviceRef(sourceId(index));
        const auto sink = deviceRef(sinkId(index));
        ASSERT_TRUE(source && sink);
        EXPECT_EQ(source->direction, Direction::input);
        EXPECT_EQ(source->index, index);
        EXPECT_EQ(sink->direction, Direction::output);
        EXPECT_EQ(sink->index, index);
    }
    EXPECT_FALSE(deviceRef(0));
}

TEST(PulseDevicesTest, TransportComesFromBusPortAndClass) {
    struct Case {
        TransportHints hints;
        Transport expected;
    };
    // Builds hints with the network flag false and an empty description, leaving the choice to
    // bus, api, form factor, class, port and the hardware flag.
    const auto hints = [](std::string bus, std::string api, std::string formFactor,
                          std::string deviceClass, std::string portType, std::string portText,
                          bool hardware) {
        return TransportHints{bus,      api,      formFactor, deviceClass, portType,
                              portText, hardware, false,      ""};
    };
    // Bluetooth is found by its bus or by the bluez api alone. An hdmi port whose text names
    // DisplayPort is displayPort, other hdmi ports are hdmi, and a speaker port or the internal
    // form factor is builtIn.
    const Case cases[] = {
        {hints("bluetooth", "bluez", "headset", "sound", "", "", true), Transport::bluetooth},
        {hints("", "bluez", "", "sound", "", "", true), Transport::bluetooth},
        {hints("usb", "alsa", "", "sound", "mic", "analog-input-mic Microphone", true),
         Transport::usb},
        {hints("pci", "alsa", "", "sound", "hdmi", "hdmi-output-0 HDMI / DisplayPort", true),
         Transport::displayPort},
        {hints("pci", "alsa", "", "sound", "hdmi", "hdmi-output-1 HDMI", true), Transport::hdmi},
        {hints("pci", "alsa", "", "sound", "speaker", "analog-output-speaker Speakers", true),
         Transport::builtIn},
        {hints("", "alsa", "internal", "sound", "", "", true), Transport::builtIn},
        {hints("", "", "", "abstract", "", "", false), Transport::virtualDevice},
        {hints("", "", "", "filter", "", "", false), Transport::virtualDevice},
        {hints("", "", "", "", "", "", false), Transport::virtualDevice},
        {hints("", "", "", "sound", "", "", true), Transport::unknown},
        {TransportHints{"", "", "", "", "", "", true, true, ""}, Transport::network},
    };
    // Non-hardware devices of class abstract, filter or none are virtualDevice. A hardware sound
    // device with nothing else to go on is unknown, and the network flag alone gives network.
    for (const auto& c : cases)
        EXPECT_EQ(classifyTransport(c.hints), c.expected)
            << c.hints.bus << "/" << c.hints.portText << "/" << c.hints.deviceClass;
}

// Description matching ignores case and finds a name inside longer text, as in My VIRTUAL cable or
// Monitor of Loopback, but a name split by a space does not match.
TEST(PulseDevicesTest, DescriptionsOfVirtualProductsMakeTheDeviceVirtual) {
    struct Case {
        const char* description;
        bool isVirtual;
    };
    const Case cases[] = {
        {"Loopback Audio", true},
        {"My VIRTUAL cable", true},
        {"Desk Speakers", false},
        {"BlackHole 2ch", true},
        {"Protected Audio", true},
        {"Soundflower (2ch)", true},
        {"VB-Cable", true},
        {"MurmurGate", true},
        {"Veilvox_Mic", true},
        {"", false},
        {"Virtu al", false},
        {"Built-in Microphone", false},
        {"Monitor of Loopback", true},
    };
    for (const auto& c : cases) {
        // A hardware USB device: only the description can make it virtual.
        TransportHints hints{"usb", "alsa", "", "sound", "", "", true, false, c.description};
        EXPECT_EQ(classifyTransport(hints) == Transport::virtualDevice, c.isVirtual)
            << c.description;
    }
}

// describeSink takes id, uid, name, rate and output channels from the sink and its channel map.
// Transport, bus and form factor come from the property list, and the port name and type from the
// active port; a sink has zero input channels.
TEST(PulseDevicesTest, SinkRecordCarriesItsNamesChannelsVolumeAndPort) {
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_DEVICE_BUS, "usb");
    pa_proplist_sets(properties, PA_PROP_DEVICE_FORM_FACTOR, "headset");
    pa_sink_port_info port{};
    port.name = const_cast<char*>("analog-output-headphones");
    port.description = const_cast<char*>("Headphones");
    port.type = PA_DEVICE_PORT_TYPE_HEADPHONES;
    pa_sink_info sink{};
    sink.name = "alsa_output.usb-Desk";
    sink.index = 3;
    sink.description = "Desk Headset";
    sink.sample_spec = {PA_SAMPLE_FLOAT32LE, 44100, 2};
    pa_channel_map_init_stereo(&sink.channel_map);
    // Both channels at half of PA_VOLUME_NORM give a volume of 0.5.
    pa_cvolume_set(&sink.volume, 2, PA_VOLUME_NORM / 2);
    sink.monitor_source_name = "alsa_output.usb-Desk.monitor";
    sink.flags = PA_SINK_HARDWARE;
    sink.proplist = properties;
    sink.active_port = &port;

    const PulseDevice device = describeSink(sink);
    EXPECT_EQ(device.info.id, sinkId(3));
    EXPECT_EQ(device.info.uid, "alsa_output.usb-Desk");
    EXPECT_EQ(device.info.name, "Desk Headset");
    EXPECT_EQ(device.info.outputChannels, 2);
    EXPECT_EQ(device.info.inputChannels, 0);
    EXPECT_EQ(device.info.sampleRate, 44100);
    EXPECT_EQ(device.info.transport, Transport::usb);
    EXPECT_EQ(device.info.bus, "usb");
    EXPECT_EQ(device.info.formFactor, "headset");
    EXPECT_EQ(device.info.activePort, "analog-output-headphones");
    EXPECT_EQ(device.info.activePortType, "headphones");
    EXPECT_NEAR(device.volume, 0.5f, 0.001f);
    // A sink is never a monitor itself; the name of its monitor source is carried separately.
    EXPECT_FALSE(device.monitor);
    EXPECT_EQ(device.monitorSourceName, "alsa_output.usb-Desk.monitor");
    pa_proplist_free(properties);
}

// A source is a monitor while monitor_of_sink holds a sink index, and not once it is
// PA_INVALID_INDEX. A source with no description gets an empty name.
TEST(PulseDevicesTest, MonitorSourcesAreMarked) {
    pa_source_info source{};
    source.name = "Speakers.monitor";
    source.index = 2;
    source.sample_spec = {PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_channel_map_init_stereo(&source.channel_map);
    source.monitor_of_sink = 1;
    EXPECT_TRUE(describeSource(source).monitor);
    source.monitor_of_sink = PA_INVALID_INDEX;
    const auto device = describeSource(source);
    EXPECT_FALSE(device.monitor);
    EXPECT_EQ(device.info.id, sourceId(2));
    EXPECT_EQ(device.info.inputChannels, 2);
    EXPECT_EQ(device.info.name, "") << "no description";
}

} // namespace
} // namespace vvx::platform::pulse
