#pragma once
// Voice Check in the running application: the feed on its clock, the classifier on the
// system-audio tap, the controller, the floating window, and the gauge painted into the
// task-bar icon (the Dock tile elsewhere) on a frame timer. The desktop is reached through
// hooks set once the desktop exists.

#include "app/voicecheck/FeedClock.h"
#include "app/voicecheck/VoiceCheck.h"
#include "app/voicecheck/VoiceCheckController.h"
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/views/GaugeView.h"
#include "platform/AudioSystem.h"
#include "platform/Executor.h"
#include "platform/settings/SettingsStore.h"

#include <QImage>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vvx::app {

class VoiceCheckHost {
  public:
    struct Hooks {
        // The task-bar icon: the gauge's picture, or the application's own icon (nothing).
        std::function<void(const std::optional<QImage>&)> setTaskBarIcon;
        // The gauge as a task bar's progress bar (0 … 1), or none.
        std::function<void(std::optional<double>)> setTaskBarProgress;
        // The gauge's presence changed: the activation rule decides again.
        std::function<void()> dockActiveChanged;
        std::function<void()> terminate;
    };
    VoiceCheckHost(platform::Executor& main, platform::AudioSystem& audio,
                   platform::SettingsStore& settings, std::vector<std::string> arguments);
    ~VoiceCheckHost();

    Hooks hooks;
    voicecheck::VoiceCheckFeed& feed() { return feed_; }
    voicecheck::VoiceCheckController& controller() { return *controller_; }
    // At quit: the classifier stops listening.
    void stopListening() { check_.stop(); }

  private:
    voicecheck::FeedClock clock_;
    voicecheck::VoiceCheckFeed feed_;
    voicecheck::VoiceCheck check_;
    platform::SettingsStore& settings_;
    voicecheck::views::GaugeView gauge_;
    // Whether the task bar shows the gauge (gauge_.frame, then).
    bool gaugeShown_ = false;
    QTimer gaugeTimer_;
    std::vector<std::unique_ptr<QTimer>> repeating_;
    std::unique_ptr<voicecheck::VoiceCheckController> controller_;
};

} // namespace vvx::app
