/*
 * Tests OutputRoute::isSpeaker, which decides whether an output device plays into the room. It is
 * checked for single AudioDeviceInfo values and for whatever the simulated audio system reports as
 * the default output. The sink helper fixes two channels at 48 kHz and lets each case vary the
 * transport, form factor, active port, port type and name. The second test adds, switches and
 * removes devices to show that the default is followed and that a missing default counts as not a
 * speaker.
 */
#include "engine/echo/OutputRoute.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

using vvx::platform::AudioDeviceInfo;
using vvx::platform::Direction;
using vvx::platform::SimulatedAudioSystem;
using vvx::platform::Transport;
namespace OutputRoute = vvx::engine::OutputRoute;

namespace {

AudioDeviceInfo sink(std::string name, Transport transport, std::string formFactor = "",
                     std::string port = "", std::string portType = "") {
    AudioDeviceInfo info;
    info.name = std::move(name);
    // Deriving the uid from the name gives each device added to the system its own uid.
    info.uid = "sink." + info.name;
    info.outputChannels = 2;
    info.sampleRate = 48000;
    info.transport = transport;
    info.formFactor = std::move(formFactor);
    info.activePort = std::move(port);
    info.activePortType = std::move(portType);
    return info;
}

} // namespace

TEST(OutputRoute, TellsLoudspeakersFromHeadphones) {
    struct Case {
        AudioDeviceInfo sink;
        bool speaker;
    };
    // In these cases, built-in devices are speakers unless the port or port type says headphones
    // or headset, and an unknown port counts as speakers. Bluetooth, network, virtual and unknown
    // transports are not speakers, even with a speaker form factor. For USB, HDMI and DisplayPort,
    // a name such as Headset, EarBuds, Earphones or Headphone, a headset form factor or a
    // headphones port makes the device not a speaker.
    const Case cases[] = {
        {sink("Built-in Audio Analog Stereo", Transport::builtIn, "internal",
              "analog-output-speaker", "speaker"),
         true},
        {sink("Built-in Audio Analog Stereo", Transport::builtIn, "internal",
              "analog-output-headphones", "headphones"),
         false},
        {sink("Built-in Audio Analog Stereo", Transport::builtIn, "internal",
              "analog-output-headset", "headset"),
         false},
        {sink("Built-in Audio Analog Stereo", Transport::builtIn, "internal",
              "analog-output-headphones", ""),
         false},
        {sink("Built-in Audio", Transport::builtIn), true}, // port unknown: speakers
        {sink("Built-in Audio Digital Stereo (HDMI)", Transport::builtIn, "internal",
              "hdmi-output-0", "hdmi"),
         true},
        {sink("WH-1000XM4", Transport::bluetooth, "headphone", "headphone-output", "headphones"),
         false},
        {sink("JBL Flip 5", Transport::bluetooth, "speaker"), false},
        {sink("Living Room (AirPlay)", Transport::network), false},
        {sink("Veilvox_Feed", Transport::virtualDevice), false},
        {sink("Something", Transport::unknown), false},
        {sink("USB Headset", Transport::usb), false},
        {sink("USB Audio DAC", Transport::usb), true},
        {sink("Gaming EarBuds", Transport::usb), false},
        {sink("Studio Earphones", Transport::usb), false},
        {sink("HyperX Cloud", Transport::usb, "headset"), false},
        {sink("Arctis 7", Transport::usb, "", "analog-output-headphones", "headphones"), false},
        {sink("Sound Blaster", Transport::pci, "", "analog-output-speaker", "speaker"), true},
        {sink("LG HDR 4K", Transport::hdmi), true},
        {sink("DELL U2720Q", Transport::displayPort), true},
        {sink("HDMI Headphone Adapter", Transport::hdmi), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputRoute::isSpeaker(c.sink), c.speaker)
            << c.sink.name << " port " << c.sink.activePort;
    }
}

TEST(OutputRoute, FollowsTheDefaultSinkAndReadsMissingOnesAsNotSpeakers) {
    SimulatedAudioSystem system;
    // With no default output set, the answer is false rather than an error.
    EXPECT_FALSE(OutputRoute::isSpeaker(system)) << "no default sink";

    const auto speakers = system.addDevice(
        sink("Built-in Audio", Transport::builtIn, "internal", "analog-output-speaker", "speaker"));
    const auto headset = system.addDevice(sink("USB Headset", Transport::usb));
    system.setDefault(Direction::output, speakers);
    EXPECT_TRUE(OutputRoute::isSpeaker(system));
    system.setDefault(Direction::output, headset);
    EXPECT_FALSE(OutputRoute::isSpeaker(system));

    system.setDefault(Direction::output, speakers);
    // The default is left pointing at a uid that no longer exists, and this must read as not a
    // speaker.
    system.removeDevice(speakers);
    EXPECT_FALSE(OutputRoute::isSpeaker(system)) << "default points at a vanished sink";
}
