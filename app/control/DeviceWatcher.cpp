/*
 * Registers three listeners on the audio system (device list, default input, server lost), which
 * run on the main executor, and removes them when destroyed. The watcher owns the callbacks
 * through shared pointers, and each listener captures only a weak pointer, so a notification that
 * runs after destruction finds nothing to call.
 */
#include "app/control/DeviceWatcher.h"

#include "platform/Log.h"

namespace vvx::control {

using platform::AudioEvent;

DeviceWatcher::DeviceWatcher(platform::AudioSystem& system, platform::Executor& main,
                             std::function<void()> onChange, std::function<void()> onServerLost)
    : system_(system), onChange_(std::make_shared<std::function<void()>>(std::move(onChange))),
      onServerLost_(onServerLost ? std::make_shared<std::function<void()>>(std::move(onServerLost))
                                 : onChange_) {
    static constexpr struct {
        AudioEvent event;
        const char* what;
    } watched[] = {{AudioEvent::deviceList, "device list"},
                   {AudioEvent::defaultInput, "default input"},
                   {AudioEvent::serverLost, "sound server"}};
    for (const auto& [event, what] : watched) {
        // Server loss goes to onServerLost_; the device-list and default-input events go to
        // onChange_.
        const auto& told = event == AudioEvent::serverLost ? onServerLost_ : onChange_;
        const auto result = system.addListener(event, 0, main, [weak = std::weak_ptr(told)] {
            if (auto callback = weak.lock(); callback && *callback) (*callback)();
        });
        // A token of 0 means the registration was refused. Only nonzero tokens are kept, so the
        // destructor removes only real listeners and listenerCount counts them.
        if (result.token != 0)
            listeners_.push_back(result.token);
        else
            platform::logLine(std::string("Veilvox: watching the ") + what +
                              " failed: " + platform::audioStatusText(result.status) + " (" +
                              std::to_string(result.status) + ")");
    }
}

DeviceWatcher::~DeviceWatcher() {
    for (const auto token : listeners_)
        system_.removeListener(token);
}

} // namespace vvx::control
