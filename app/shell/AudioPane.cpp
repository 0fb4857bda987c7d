/*
 * Turns the model's live audio state into what the Audio pane draws: the picker options, the
 * current selection and the driver badge. Nothing is cached, so each call reads the model afresh.
 */
#include "app/shell/AudioPane.h"

#include "app/shell/SettingsTexts.h"

namespace vvx::shell {

std::vector<AudioPane::Option> AudioPane::sourceOptions() const {
    std::vector<Option> options;
    std::string automatic = texts::kAutomatic;
    // The label gains the device's name in parentheses only when the model reports which input
    // automatic currently resolves to.
    if (const auto input = model_.automaticInput()) automatic += " (" + input->name + ")";
    options.push_back({automatic, std::nullopt, 0});
    for (const auto& input : model_.inputs())
        options.push_back({input.name, input.name, input.id});
    return options;
}

std::optional<std::string> AudioPane::selection() const {
    // Automatic is reported as no tag, matching the automatic option's tag, so the picker selects
    // that first entry.
    if (model_.usesAutomaticInput()) return std::nullopt;
    return model_.choiceName();
}

AudioPane::DriverStatus AudioPane::driverStatus() const {
    // A missing virtual microphone outranks a pending driver update, so red wins over orange.
    if (!model_.virtualMicPresent()) return {DriverTone::red, texts::kNotInstalled};
    if (model_.driverNeedsUpdate()) return {DriverTone::orange, texts::kUpdateAvailable};
    return {DriverTone::green, texts::kInstalled};
}

std::string AudioPane::meetingAppHint() {
    return std::string(texts::kMeetingAppPrefix) + texts::kProduct + texts::kMeetingAppSuffix;
}

std::string AudioPane::microphoneLabel() {
    return std::string("“") + texts::kProduct + texts::kMicrophoneSuffix;
}

} // namespace vvx::shell
