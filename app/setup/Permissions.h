#pragma once
// The microphone and system-audio permissions that set-up needs. Linux desktops ask for neither:
// the microphone counts as granted until the audio server (or a desktop portal) refuses a
// capture (then denied, until a capture starts or the user asks to try again), and recording
// what the computer plays needs no permission at all.

#include "platform/Executor.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::setup {

enum class Permission { unknown, granted, denied };
std::string_view rawValue(Permission permission) noexcept;

enum class PrivacyPane { microphone, systemAudio };

class Permissions {
  public:
    explicit Permissions(platform::Executor& main) : main_(main) {}

    Permission microphonePermission() const;
    Permission systemAudioPermission() const { return Permission::granted; }
    // The completion runs on the main executor with the permission read afresh. There is no
    // question to ask: a refusal is forgotten, so the next capture asks the server again.
    void requestMicrophoneAccess(std::function<void(Permission)> completion);
    void requestSystemAudioAccess(std::function<void(Permission)> completion);
    // Any thread: the audio server refused to open a microphone for lack of access.
    void noteMicrophoneRefused() { refused_.store(true, std::memory_order_relaxed); }
    void noteMicrophoneOpened() { refused_.store(false, std::memory_order_relaxed); }

    // The desktop's sound settings, as the first of these programs that is installed can show
    // them; none when the desktop has none of them.
    static std::optional<std::vector<std::string>> soundSettingsCommand(PrivacyPane pane);

  private:
    platform::Executor& main_;
    std::atomic<bool> refused_{false};
};

} // namespace vvx::setup
