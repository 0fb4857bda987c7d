/*
 * Covers handing the system's default input to the virtual microphone and giving it back, on a
 * simulated audio system with in-memory settings. routeDefaultInput stores the replaced device's
 * UID under restoreDefaultInputKey. restoreDefaultInput and recoverDefaultInput move the default
 * back, to a fallback, or nowhere, and decide whether the key stays. savedDefaultInput turns the
 * key into a Source only for a device that still exists and has input channels. Each case builds a
 * fresh Machine, so no state carries between cases.
 */
#include "app/control/DefaultInput.h"
#include "platform/Log.h"
#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

namespace {

using namespace vvx::control;
using vvx::platform::AudioDeviceInfo;
using vvx::platform::Direction;
using vvx::platform::LogCapture;
using vvx::platform::MemorySettingsStore;
using vvx::platform::SimulatedAudioSystem;

// A machine with a built-in and a USB microphone and the companion driver's two devices.
struct Machine {
    // Declared first because the device members below call add() in their initialisers, and
    // members are initialised in declaration order.
    SimulatedAudioSystem system;
    MemorySettingsStore settings;
    std::uint32_t builtIn = add("alsa_input.builtin", "Built-in Mic", 1, 0);
    std::uint32_t usb = add("alsa_input.usb", "USB Mic", 1, 0);
    std::uint32_t mic = add(virtualMicUID, "Veilvox_Mic", 1, 0);
    // No input channels, so the feed's UID is a device that exists but is not an input.
    std::uint32_t feed = add(feedUID, "Veilvox_Feed", 0, 2);

    std::uint32_t add(const char* uid, const char* name, std::int64_t in, std::int64_t out) {
        AudioDeviceInfo info;
        info.uid = uid;
        info.name = name;
        info.inputChannels = in;
        info.outputChannels = out;
        info.sampleRate = 48000;
        return system.addDevice(info);
    }
    std::optional<std::uint32_t> defaultInput() { return system.defaultDevice(Direction::input); }
    std::optional<std::string> remembered() { return settings.stringValue(restoreDefaultInputKey); }
    std::optional<Source> micSource() { return Source::virtualMic(system); }
    std::optional<Source> usbSource() { return Source{usb, "USB Mic", false, 1}; }
};

TEST(DefaultInput, HandOverRemembersTheReplacedDeviceOnce) {
    Machine m;
    m.system.setDefault(Direction::input, m.usb);
    routeDefaultInput(m.system, m.settings, m.mic);
    EXPECT_EQ(m.defaultInput(), m.mic);
    EXPECT_EQ(m.remembered(), "alsa_input.usb");

    // Already the default: nothing is stored over the remembered device, nothing is set.
    m.settings.set(restoreDefaultInputKey, "alsa_input.usb");
    // A failure is armed so that any set attempt would be logged; the empty log below proves no
    // set was tried.
    m.system.failNextSetDefault(SimulatedAudioSystem::invalidArgument); // would be logged
    LogCapture log;
    routeDefaultInput(m.system, m.settings, m.mic);
    EXPECT_EQ(m.remembered(), "alsa_input.usb");
    EXPECT_TRUE(log.lines().empty());
    // The remembered UID still resolves to the USB device; the last field is 0 here, unlike in
    // usbSource.
    EXPECT_EQ(savedDefaultInput(m.system, m.settings), (Source{m.usb, "USB Mic", false, 0}));
}

TEST(DefaultInput, GiveBackScenarios) {
    // The after field indexes ids, the device ids built in the loop.
    struct Case {
        const char* what;
        bool rememberedPresent;   // the remembered device is still plugged in
        bool withFallback;        // a fallback is given
        bool micIsDefault;        // the virtual microphone is the default before
        bool failSet;             // the server refuses the change
        std::optional<int> after; // 0 built-in, 1 USB, 2 mic
        bool keyKept;
        bool logged;
    };
    const Case cases[] = {
        {"back to the remembered device", true, true, true, false, 1, false, false},
        {"remembered unplugged: the fallback", false, true, true, false, 0, false, false},
        {"no remembered device and no fallback", false, false, true, false, 2, true, false},
        {"setting fails: the key is kept", true, true, true, true, 2, true, true},
        {"another device is default: only forget", true, true, false, false, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.settings.set(restoreDefaultInputKey, "alsa_input.usb");
        m.system.setDefault(Direction::input, c.micIsDefault ? m.mic : m.builtIn);
        // Removing the USB device leaves the remembered UID pointing at nothing.
        if (!c.rememberedPresent) m.system.removeDevice(m.usb);
        if (c.failSet) m.system.failNextSetDefault(SimulatedAudioSystem::invalidArgument);
        LogCapture log;
        const std::optional<Source> fallback =
            c.withFallback ? std::optional(Source{m.builtIn, "Built-in Mic", false, 0})
                           : std::nullopt;
        restoreDefaultInput(m.system, m.settings, m.micSource(), fallback);
        const std::uint32_t ids[] = {m.builtIn, m.usb, m.mic};
        // Every case gives after a value, so the dereference is always valid.
        EXPECT_EQ(m.defaultInput(), ids[*c.after]);
        EXPECT_EQ(m.remembered().has_value(), c.keyKept);
        EXPECT_EQ(log.contains("Veilvox: setting the default input failed: Invalid argument (-3)"),
                  c.logged);
    }
}

TEST(DefaultInput, WithoutTheVirtualMicrophoneOnlyTheKeyGoes) {
    Machine m;
    m.system.setDefault(Direction::input, m.builtIn);
    m.settings.set(restoreDefaultInputKey, "alsa_input.usb");
    // With no virtual microphone source the default is not moved, even though a fallback is given,
    // but the key is still erased.
    restoreDefaultInput(m.system, m.settings, std::nullopt, m.usbSource());
    EXPECT_EQ(m.defaultInput(), m.builtIn);
    EXPECT_FALSE(m.remembered());
}

TEST(DefaultInput, AtStartADefaultLeftOnTheVirtualMicrophoneIsGivenBack) {
    struct Case {
        const char* what;
        bool remembered;        // a device is remembered
        bool rememberedPresent; // and still plugged in
        bool micIsDefault;      // the virtual microphone is the default
        int after;              // 0 built-in, 1 USB, 2 mic
        bool moved;
        bool keyKept;
    };
    const Case cases[] = {
        {"left by a crash: back to the remembered device", true, true, true, 1, true, false},
        {"remembered unplugged: the first real input", true, false, true, 0, true, false},
        {"nothing remembered: the user's own choice stays", false, true, true, 2, false, false},
        {"another device is default: untouched", true, true, false, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        if (c.remembered) m.settings.set(restoreDefaultInputKey, "alsa_input.usb");
        if (!c.rememberedPresent) m.system.removeDevice(m.usb);
        m.system.setDefault(Direction::input, c.micIsDefault ? m.mic : m.builtIn);
        LogCapture log;
        // The return value is true only when the default was moved; both log lines below must
        // appear exactly then.
        EXPECT_EQ(recoverDefaultInput(m.system, m.settings), c.moved);
        const std::uint32_t ids[] = {m.builtIn, m.usb, m.mic};
        EXPECT_EQ(m.defaultInput(), ids[c.after]);
        EXPECT_EQ(m.remembered().has_value(), c.keyKept);
        EXPECT_EQ(log.contains("Veilvox: the default input was left on Veilvox_Mic by a run that "
                               "did not quit"),
                  c.moved);
        const std::string gaveBack =
            std::string("Veilvox: gave the default input back from Veilvox_Mic to ") +
            (c.after == 1 ? "USB Mic" : "Built-in Mic");
        EXPECT_EQ(log.contains(gaveBack), c.moved);
    }
}

TEST(DefaultInput, SavedDefaultNeedsAnExistingInput) {
    Machine m;
    EXPECT_FALSE(savedDefaultInput(m.system, m.settings)) << "no key";
    m.settings.set(restoreDefaultInputKey, "nowhere");
    EXPECT_FALSE(savedDefaultInput(m.system, m.settings)) << "no such device";
    m.settings.set(restoreDefaultInputKey, feedUID);
    EXPECT_FALSE(savedDefaultInput(m.system, m.settings)) << "not an input";
    // An integer stored under the key counts as no saved input.
    m.settings.set(restoreDefaultInputKey, 7);
    EXPECT_FALSE(savedDefaultInput(m.system, m.settings)) << "not a string";
}

} // namespace
