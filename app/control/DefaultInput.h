#pragma once
// The system's default input and its hand-over: while setup is complete the virtual microphone
// is the default input, so apps record the protected voice; the device it replaced is
// remembered under "restoreDefaultInputUID" and given back later.

#include "app/control/Source.h"
#include "platform/AudioSystem.h"
#include "platform/settings/SettingsStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vvx::control {

inline constexpr const char* restoreDefaultInputKey = "restoreDefaultInputUID";

std::optional<std::uint32_t> deviceID(platform::AudioSystem& system, const std::string& uid);
std::optional<std::string> deviceUID(platform::AudioSystem& system, std::uint32_t id);

// Makes the device the default input; a failure is logged and changes nothing.
void setDefaultInput(platform::AudioSystem& system, std::uint32_t id);

// The remembered device when it still exists as an input; its rank is not looked up (0).
std::optional<Source> savedDefaultInput(platform::AudioSystem& system,
                                        const platform::SettingsStore& settings);

// Makes target the default input, remembering the device it replaces (when that is another
// device whose UID can be read).
void routeDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings,
                       std::uint32_t target);

// The fallback for a remembered device that is gone: the first input that is not virtual.
std::optional<Source> firstRealInput(const std::vector<Source>& inputs);

// Gives the default input back from mic to the remembered device, else to fallback (logging the
// move), and forgets the remembered UID, unless mic is still the default input afterwards.
void restoreDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings,
                         const std::optional<Source>& mic, const std::optional<Source>& fallback);

// Before anything of ours runs: the virtual microphone as default input with a device still
// remembered means the last run ended without giving it back (a crash, a kill), and every app
// records silence until the default moves. Logs it and returns the virtual microphone.
std::optional<Source> defaultLeftByEndedRun(platform::AudioSystem& system,
                                            const platform::SettingsStore& settings);

// After the application ended: gives a default input it left behind back as a clean quit does
// (fallback: the first non-virtual input). Returns whether the default input moved.
bool recoverDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings);

} // namespace vvx::control
