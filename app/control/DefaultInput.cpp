/*
 * Moves the system default input between the virtual microphone and a real device, using the
 * settings key as the only state shared between calls. routeDefaultInput writes the UID of the
 * device it replaces before switching. restoreDefaultInput switches back to that device, or to a
 * fallback, and removes the key once the microphone no longer holds the default.
 * recoverDefaultInput runs the same restore at launch when the key exists and the microphone is
 * still the default.
 */
#include "app/control/DefaultInput.h"

#include "platform/Log.h"

namespace vvx::control {

using platform::Direction;

std::optional<std::uint32_t> deviceID(platform::AudioSystem& system, const std::string& uid) {
    const auto id = system.deviceIdForUID(uid);
    // An id of 0 counts as a failed lookup, so callers never receive 0 as a device.
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<std::string> deviceUID(platform::AudioSystem& system, std::uint32_t id) {
    const auto info = system.device(id);
    // A device without a UID can't be remembered and found again, so it counts as no device.
    if (!info || info->uid.empty()) return std::nullopt;
    return info->uid;
}

void setDefaultInput(platform::AudioSystem& system, std::uint32_t id) {
    // A nonzero status means failure. Success logs nothing, so callers that need to know re-read
    // the default.
    if (const auto status = system.setDefaultDevice(Direction::input, id))
        platform::logLine("Veilvox: setting the default input failed: " +
                          platform::audioStatusText(status) + " (" + std::to_string(status) + ")");
}

std::optional<Source> savedDefaultInput(platform::AudioSystem& system,
                                        const platform::SettingsStore& settings) {
    const auto uid = settings.stringValue(restoreDefaultInputKey);
    if (!uid) return std::nullopt;
    const auto id = deviceID(system, *uid);
    if (!id) return std::nullopt;
    // The UID alone isn't enough: the device must still be listed with at least one input channel,
    // so a device that now has only outputs is rejected.
    for (const auto& device : engine::AudioDevice::all(system))
        if (device.id == *id && device.inputChannels >= 1)
            return Source{device.id, device.name, device.isVirtual(), 0};
    return std::nullopt;
}

namespace {

std::optional<std::uint32_t> currentDefaultInput(platform::AudioSystem& system) {
    if (auto device = engine::AudioDevice::defaultDevice(system, true)) return device->id;
    return std::nullopt;
}

} // namespace

void routeDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings,
                       std::uint32_t target) {
    // Only another device is remembered. Routing while the target is already the default leaves
    // the stored UID alone, so a repeated call can't overwrite the real device with the virtual
    // microphone.
    if (const auto current = currentDefaultInput(system); current && *current != target)
        if (const auto uid = deviceUID(system, *current))
            settings.set(restoreDefaultInputKey, *uid);
    // Re-read after the save, so the switch is skipped when the target already is the default.
    if (currentDefaultInput(system) == target) return;
    setDefaultInput(system, target);
}

std::optional<Source> firstRealInput(const std::vector<Source>& inputs) {
    for (const auto& input : inputs)
        if (!input.isVirtual) return input;
    return std::nullopt;
}

void restoreDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings,
                         const std::optional<Source>& mic, const std::optional<Source>& fallback) {
    if (mic) {
        // The default moves only while the microphone still holds it. If the user picked another
        // input meanwhile, that choice stays and the key is removed below.
        if (currentDefaultInput(system) == mic->id) {
            auto target = savedDefaultInput(system, settings);
            // The remembered device may be gone or no longer an input; the fallback takes its
            // place.
            if (!target) target = fallback;
            if (target) {
                setDefaultInput(system, target->id);
                // The move is logged only when a re-read confirms it took effect.
                if (currentDefaultInput(system) == target->id)
                    platform::logLine("Veilvox: gave the default input back from " + mic->name +
                                      " to " + target->name);
            }
        }
        // Still the virtual microphone: keep the remembered device for a later attempt.
        if (currentDefaultInput(system) == mic->id) return;
    }
    // Reached without a mic, or once the mic no longer holds the default.
    settings.remove(restoreDefaultInputKey);
}

std::optional<Source> defaultLeftByEndedRun(platform::AudioSystem& system,
                                            const platform::SettingsStore& settings) {
    // Without a remembered device the user may have picked the virtual microphone themselves.
    if (!settings.contains(restoreDefaultInputKey)) return std::nullopt;
    const auto mic = Source::virtualMic(system);
    // Also none when no virtual microphone exists.
    if (!mic || currentDefaultInput(system) != mic->id) return std::nullopt;
    platform::logLine("Veilvox: the default input was left on " + mic->name +
                      " by a run that did not quit");
    return mic;
}

bool recoverDefaultInput(platform::AudioSystem& system, platform::SettingsStore& settings) {
    const auto mic = defaultLeftByEndedRun(system, settings);
    if (!mic) return false;
    // The fallback is the first non-virtual entry that Source::inputs lists for this microphone.
    restoreDefaultInput(system, settings, mic, firstRealInput(Source::inputs(system, mic)));
    // False when nothing was left behind, or when the restore didn't take effect.
    return currentDefaultInput(system) != mic->id;
}

} // namespace vvx::control
