/*
 * Checks device lookup for the control layer: the fallback rank each transport gets, listing real
 * inputs with trimmed names and no output-only devices, finding the driver's virtual microphone
 * and feed by their UIDs, the default input, equality and hashing of Source, and audioDevice's
 * result for an id with no device behind it.
 */
#include "app/control/Source.h"
#include "platform/SimulatedAudioSystem.h"

#include "tests/support/DeviceInfo.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using namespace vvx::control;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::SimulatedAudioSystem;
using vvx::platform::Transport;

TEST(Source, FallbackRankByTransportWithTheVirtualTestWinning) {
    struct Case {
        Transport transport;
        bool isVirtual;
        std::int64_t rank;
    };
    // Ranks: built-in 0; USB, PCI, HDMI and DisplayPort 1; Bluetooth 2; network, unknown and
    // virtual-device 3. A virtual source ranks 5 whatever its transport, which puts it after every
    // real one.
    const Case cases[] = {
        {Transport::builtIn, false, 0},       {Transport::usb, false, 1},
        {Transport::pci, false, 1},           {Transport::hdmi, false, 1},
        {Transport::displayPort, false, 1},   {Transport::bluetooth, false, 2},
        {Transport::network, false, 3},       {Transport::unknown, false, 3},
        {Transport::virtualDevice, false, 3}, {Transport::usb, true, 5},
        {Transport::builtIn, true, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fallbackRank(c.transport, c.isVirtual), c.rank)
            << static_cast<int>(c.transport) << " virtual " << c.isVirtual;
}

TEST(Source, LookupsWithoutTheDriverAndWithIt) {
    SimulatedAudioSystem system;
    const auto builtIn = system.addDevice(
        vvx::testing::deviceInfo("alsa_input.pci", " Built-in Mic ", 2, 0, Transport::builtIn));
    system.addDevice(
        vvx::testing::deviceInfo("alsa_output.pci", "Speakers", 0, 2, Transport::builtIn));
    const auto headset = system.addDevice(
        vvx::testing::deviceInfo("bluez_input.x", "Headset", 1, 0, Transport::bluetooth));
    system.setDefault(vvx::platform::Direction::input, headset);

    // Before the driver's devices are added both lookups come back empty.
    EXPECT_FALSE(Source::virtualMic(system));
    EXPECT_FALSE(Source::feed(system));
    const auto all = Source::inputs(system, std::nullopt);
    ASSERT_EQ(all.size(), 2u) << "output-only devices are never inputs";
    // The name arrives with surrounding spaces and is compared trimmed; the last field is the
    // transport's rank, 0 built-in and 2 Bluetooth.
    EXPECT_EQ(all[0], (Source{builtIn, "Built-in Mic", false, 0}));
    EXPECT_EQ(all[1], (Source{headset, "Headset", false, 2}));
    EXPECT_EQ(Source::defaultInput(system), all[1]);

    const auto mic = system.addDevice(
        vvx::testing::deviceInfo(virtualMicUID, "Veilvox_Mic", 1, 0, Transport::virtualDevice));
    const auto feed = system.addDevice(
        vvx::testing::deviceInfo(feedUID, "Veilvox_Feed", 0, 2, Transport::virtualDevice));
    // A virtual-transport output with a different UID must not be taken for the feed.
    system.addDevice(
        vvx::testing::deviceInfo("null.out", "Virtual Out", 0, 2, Transport::virtualDevice));
    ASSERT_TRUE(Source::virtualMic(system));
    // Found by virtualMicUID, and marked virtual with rank 5 although its transport alone would
    // rank 3.
    EXPECT_EQ(*Source::virtualMic(system), (Source{mic, "Veilvox_Mic", true, 5}));
    EXPECT_EQ(Source::feed(system)->id, feed);
    // Passing the virtual microphone in excludes it, so the list equals the earlier one and keeps
    // its order.
    const auto real = Source::inputs(system, Source::virtualMic(system));
    EXPECT_EQ(real, all) << "the virtual microphone is left out, in order";

    std::unordered_set<Source> set(all.begin(), all.end());
    // Inserting an equal Source again leaves the size at 2, so equal sources also hash alike.
    set.insert(all[0]);
    EXPECT_EQ(set.size(), 2u);
}

TEST(Source, AudioDeviceFallsBackToALookupOfTheIdAlone) {
    SimulatedAudioSystem system;
    const auto id =
        system.addDevice(vvx::testing::deviceInfo("usb", "USB Mic", 1, 0, Transport::usb));
    EXPECT_EQ(audioDevice(system, id).name, "USB Mic");
    const auto gone = audioDevice(system, 999);
    // An unknown id still gives a device carrying that id, only with an empty name.
    EXPECT_EQ(gone.id, 999u);
    EXPECT_TRUE(gone.name.empty());
}

} // namespace
