/*
 * Exercises AudioDevice against a SimulatedAudioSystem that the fixture fills with six devices:
 * records are read back from the server in its order, looked up by id, uid, default or query, then
 * checked for the name-only virtual test, the description text and per-direction volume control.
 * Every device record is built by one helper, so uids follow the "dev.<id>" pattern that the uid
 * lookups rely on.
 */
#include "engine/io/AudioDevice.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

using vvx::engine::AudioDevice;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::Direction;
using vvx::platform::SimulatedAudioSystem;
using vvx::platform::Transport;

namespace {

// Builds a server record whose uid is "dev." followed by the id (id 13 gives "dev.13"); the rate
// defaults to 48000 and is passed as 0 for the nameless device.
AudioDeviceInfo info(std::uint32_t id, std::string name, std::int64_t in, std::int64_t out,
                     double rate = 48000) {
    AudioDeviceInfo i;
    i.id = id;
    i.uid = "dev." + std::to_string(id);
    i.name = std::move(name);
    i.inputChannels = in;
    i.outputChannels = out;
    i.sampleRate = rate;
    return i;
}

// Input devices 10, 11, 12, 14 and 15; output devices 12 and 13 (12 has both).
class AudioDeviceTable : public ::testing::Test {
  protected:
    // The order of these calls is the order that all() is expected to return. Device 10's padded
    // name tests trimming, and device 14 has an empty name and a rate of 0.
    AudioDeviceTable() {
        sim.addDevice(info(10, " \tDesk Mic\t ", 1, 0));
        sim.addDevice(info(11, "USB Desk Microphone", 2, 0));
        sim.addDevice(info(12, "Headset", 1, 2));
        sim.addDevice(info(13, "Desk", 0, 2));
        sim.addDevice(info(14, "", 1, 0, 0));
        sim.addDevice(info(15, "Mic", 1, 0));
    }
    SimulatedAudioSystem sim;
};

} // namespace

TEST_F(AudioDeviceTable, RecordsAreReadFromTheSystemInItsOrder) {
    const auto all = AudioDevice::all(sim);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0], (AudioDevice{10, "Desk Mic", 1, 0, 48000})) << "blanks and tabs trimmed";
    EXPECT_EQ(all[2], (AudioDevice{12, "Headset", 1, 2, 48000}));
    EXPECT_EQ(all[4], (AudioDevice{14, "", 1, 0, 0})) << "a nameless device is still listed";

    // An unknown id still yields a record that keeps the id, with an empty name and zero channels
    // and rate, whereas an unknown uid yields nothing.
    EXPECT_EQ(AudioDevice::fromId(sim, 99), (AudioDevice{99, "", 0, 0, 0}));
    EXPECT_EQ(AudioDevice::fromUID(sim, "dev.13")->name, "Desk");
    EXPECT_FALSE(AudioDevice::fromUID(sim, "dev.99"));

    // Once the server is gone, the listing is empty rather than an error.
    sim.loseServer();
    EXPECT_TRUE(AudioDevice::all(sim).empty());
}

TEST_F(AudioDeviceTable, LineBreaksAreNotTrimmed) {
    // Only blanks and tabs are trimmed: the leading space goes but the trailing newline stays.
    sim.addDevice(info(20, " Mic\n", 1, 0));
    EXPECT_EQ(AudioDevice::fromId(sim, 20).name, "Mic\n");
}

// The default id is looked up in the current device list, so removing device 11 leaves no default
// even though the server still names 11.
TEST_F(AudioDeviceTable, DefaultDeviceIsTakenFromTheList) {
    EXPECT_FALSE(AudioDevice::defaultDevice(sim, true)) << "no default";
    sim.setDefault(Direction::input, 11);
    sim.setDefault(Direction::output, 13);
    EXPECT_EQ(AudioDevice::defaultDevice(sim, true)->id, 11u);
    EXPECT_EQ(AudioDevice::defaultDevice(sim, false)->id, 13u);
    sim.removeDevice(11);
    EXPECT_FALSE(AudioDevice::defaultDevice(sim, true)) << "default not listed";
}

TEST_F(AudioDeviceTable, FindByIdThenExactThenPartialNameAmongDevicesOfThatDirection) {
    struct Case {
        const char* query;
        bool input;
        std::optional<std::uint32_t> found;
    };
    // A query that parses as an unsigned 32-bit id, with an optional '+', is matched only as an
    // id. Otherwise names are tried, exactly and then as a case-insensitive substring, among
    // devices of the asked direction only.
    const Case cases[] = {
        {"12", true, 12},         {"+12", false, 12},
        {"13", true, {}},         // an id selects nothing else, even when a name would match
        {"99", true, {}},         // no such id
        {"desk", true, 10},       // partial: the first name containing it
        {"desk", false, 13},      // exact among outputs
        {"MIC", true, 15},        // exact wins over an earlier partial
        {"microphone", true, 11}, // partial
        {"headset", false, 12},   {"speaker", false, {}},
        {"4294967296", true, {}}, // too large for an id: a name that matches nothing
        {"+", true, {}},          {"12a", true, {}},
        {"", true, 14}, // the nameless device matches exactly
    };
    for (const auto& c : cases) {
        const auto found = AudioDevice::find(sim, c.query, c.input);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.found)
            << '"' << c.query << "\" input " << c.input;
    }
}

// The name decides, not the server's class: a filter-chain microphone (noise cancelled, say) is
// a microphone to the user, and a USB loopback cable is virtual whatever its bus.
TEST(AudioDevice, VirtualIsANameTestOfEightProducts) {
    struct Case {
        const char* name;
        Transport transport;
        bool isVirtual;
    };
    const Case cases[] = {
        {"Loopback Audio", Transport::usb, true},
        {"My VIRTUAL cable", Transport::builtIn, true},
        {"Protected Audio Device", Transport::unknown, true},
        {"BlackHole 2ch", Transport::unknown, true},
        {"Soundflower (2ch)", Transport::unknown, true},
        {"VB-Cable", Transport::unknown, true},
        {"MurmurGate", Transport::unknown, true},
        {"Veilvox_Mic", Transport::unknown, true},
        {"Desk Speakers", Transport::builtIn, false},
        {"Noise-cancelled microphone", Transport::virtualDevice, false},
        {"Monitor of Speakers", Transport::virtualDevice, false},
        {"", Transport::virtualDevice, false},
        {"Virtua", Transport::unknown, false},
    };
    for (const auto& c : cases) {
        // The sixth field sets the transport, which these cases show has no bearing on
        // isVirtual().
        const AudioDevice device{1, c.name, 1, 0, 48000, c.transport};
        EXPECT_EQ(device.isVirtual(), c.isVirtual) << c.name;
    }
}

TEST(AudioDevice, DescriptionListsChannelsRateAndVirtualMark) {
    struct Case {
        AudioDevice device;
        const char* text;
    };
    // Channel counts of 0 are left out, the rate is printed truncated (16000.9 shows as 16000),
    // and "[virtual]" follows the name test, not the transport. An empty name leaves two spaces
    // after the id.
    const Case cases[] = {
        {{73, "Desk Mic", 1, 0, 48000}, "[73] Desk Mic (in:1, 48000 Hz)"},
        {{5, "Hub", 0, 0, 44100}, "[5] Hub (44100 Hz)"},
        {{7, "Headset", 1, 2, 16000.9}, "[7] Headset (in:1, out:2, 16000 Hz)"},
        {{8, "Feed", 0, 2, 48000, Transport::virtualDevice}, "[8] Feed (out:2, 48000 Hz)"},
        {{9, "Veilvox_Feed", 0, 2, 48000}, "[9] Veilvox_Feed (out:2, 48000 Hz) [virtual]"},
        {{4294967295u, "", 0, 0, 0}, "[4294967295]  (0 Hz)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.device.description(), c.text);
}

TEST_F(AudioDeviceTable, SetVolumeNeedsAControlInThatDirection) {
    const auto headset = AudioDevice::fromId(sim, 12);
    // With no volume control, setVolume fails and volume() stays empty.
    EXPECT_FALSE(headset.setVolume(sim, 1.0f, false));
    EXPECT_FALSE(headset.volume(sim, false)) << "nothing changed";

    // Only an output control is added, starting at 0.3, so the input direction must still fail.
    sim.setVolumeControl(12, Direction::output, 0.3f);
    EXPECT_FALSE(headset.setVolume(sim, 1.0f, true)) << "the input has no control";
    EXPECT_TRUE(headset.setVolume(sim, 1.0f, false));
    EXPECT_EQ(headset.volume(sim, false), 1.0f);
    EXPECT_FALSE(headset.volume(sim, true));
    EXPECT_FALSE(AudioDevice::fromId(sim, 99).setVolume(sim, 1.0f, false));
}
