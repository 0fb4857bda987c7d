/*
 * Answers set-up's permission questions on Linux from one shared refused flag. The microphone
 * reads as denied only while that flag is set. A requested check runs a short capture on the check
 * queue, updates the flag unless the capture failed for an unrelated reason, logs the outcome and
 * reports the permission read afresh on the main executor. System audio is always granted, and the
 * sound-settings command is the first of three known programs found on PATH.
 */
#include "app/setup/Permissions.h"

#include "app/setup/MicrophoneCheck.h"
#include "platform/Log.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace vvx::setup {
namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to "/usr/bin:/bin". Empty entries, such as the middle one in
    // "a::b", are skipped, and a program counts only where the file in that folder is executable
    // by this process.
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Never answers unknown. Relaxed ordering is enough because the flag is a lone boolean that guards
// no other shared data.
Permission permissionOf(const std::atomic<bool>& refused) {
    return refused.load(std::memory_order_relaxed) ? Permission::denied : Permission::granted;
}

std::string checkLine(const MicrophoneCheck& check) {
    switch (check.outcome) {
    case MicrophoneCheck::Outcome::captured:
        return "capture started on " + check.detail;
    case MicrophoneCheck::Outcome::refused:
        return "the sound server refused the capture: " + check.detail;
    case MicrophoneCheck::Outcome::failed:
        break;
    }
    return check.detail;
}

} // namespace

std::string_view rawValue(Permission permission) noexcept {
    switch (permission) {
    case Permission::granted:
        return "granted";
    case Permission::denied:
        return "denied";
    case Permission::unknown:
        break;
    }
    return "unknown";
}

Permission Permissions::microphonePermission() const {
    return permissionOf(*refused_);
}

void Permissions::requestMicrophoneAccess(std::optional<std::uint32_t> microphone,
                                          std::function<void(Permission)> completion) {
    // The shared pointer is copied, so the flag stays alive for a check that ends after this
    // object. The audio system and main executor are captured by reference and must outlive the
    // check.
    checkQueue_.post([&audio = audio_, &main = main_, refused = refused_, microphone,
                      completion = std::move(completion)] {
        const MicrophoneCheck check = checkMicrophone(audio, microphone);
        // A check that failed for another reason says nothing of access.
        if (check.outcome != MicrophoneCheck::Outcome::failed)
            refused->store(check.outcome == MicrophoneCheck::Outcome::refused,
                           std::memory_order_relaxed);
        platform::logLine("Veilvox: microphone check: " + checkLine(check));
        main.post([completion, now = permissionOf(*refused)] { completion(now); });
    });
}

void Permissions::requestSystemAudioAccess(std::function<void(Permission)> completion) {
    completion(systemAudioPermission());
}

std::optional<std::vector<std::string>> Permissions::soundSettingsCommand(PrivacyPane pane) {
    // Recording devices for the microphone, playback for what the computer plays.
    const bool input = pane == PrivacyPane::microphone;
    const std::vector<std::vector<std::string>> candidates{
        {"gnome-control-center", "sound"},
        {"systemsettings", "kcm_pulseaudio"},
        {"pavucontrol", input ? "--tab=4" : "--tab=3"},
    };
    for (const auto& command : candidates)
        if (onPath(command[0])) return command;
    return std::nullopt;
}

} // namespace vvx::setup
