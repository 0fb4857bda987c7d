#pragma once
// Tells its owner, on the main executor, whenever a device comes or goes or the default input
// changes, including when the audio server comes up after the watcher was made or comes back
// after a restart. A notification that arrives after the watcher is gone does nothing.

#include "platform/AudioSystem.h"
#include "platform/Executor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vvx::control {

class DeviceWatcher {
  public:
    // Registers at once, also while the audio server is down; a registration the audio system
    // refuses is logged. onServerLost, when given, is told of the server going away instead of
    // onChange. The audio system must outlive the watcher.
    DeviceWatcher(platform::AudioSystem& system, platform::Executor& main,
                  std::function<void()> onChange, std::function<void()> onServerLost = {});
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // The listeners that were registered.
    std::size_t listenerCount() const { return listeners_.size(); }

  private:
    platform::AudioSystem& system_;
    std::shared_ptr<std::function<void()>> onChange_;
    std::shared_ptr<std::function<void()>> onServerLost_;
    std::vector<std::uint64_t> listeners_;
};

} // namespace vvx::control
