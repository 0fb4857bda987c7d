#pragma once
// The microphone and system-audio permissions that set-up needs. Linux desktops ask for neither:
// the microphone counts as granted until the audio server (or a desktop portal) refuses a
// capture (then denied, until a capture starts, also the short one the user asks for by trying
// again), and recording what the computer plays needs no permission at all.

#include "platform/AudioSystem.h"
#include "platform/Executor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
    // checkQueue: where the short capture of a check runs (it waits on the audio server).
    Permissions(platform::Executor& main, platform::AudioSystem& audio,
                platform::Executor& checkQueue)
        : main_(main), audio_(audio), checkQueue_(checkQueue) {}

    Permission microphonePermission() const;
    Permission systemAudioPermission() const { return Permission::granted; }
    // There is no question to ask: a short capture of the microphone (the default input when
    // none is given) shows whether the server refuses it. A capture that fails for another
    // reason (no server, no microphone, a connection turned away) leaves the permission as it
    // was. The completion runs on the main executor with the permission read afresh.
    void requestMicrophoneAccess(std::optional<std::uint32_t> microphone,
                                 std::function<void(Permission)> completion);
    void requestSystemAudioAccess(std::function<void(Permission)> completion);
    // Any thread: the audio server refused to open a microphone for lack of access.
    void noteMicrophoneRefused() { refused_->store(true, std::memory_order_relaxed); }
    void noteMicrophoneOpened() { refused_->store(false, std::memory_order_relaxed); }

    // The desktop's sound settings, as the first of these programs that is installed can show
    // them; none when the desktop has none of them.
    static std::optional<std::vector<std::string>> soundSettingsCommand(PrivacyPane pane);

  private:
    platform::Executor& main_;
    platform::AudioSystem& audio_;
    platform::Executor& checkQueue_;
    // Shared with a check in progress, which may end after this object.
    std::shared_ptr<std::atomic<bool>> refused_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace vvx::setup
