#pragma once
// The one object that runs Voice Check: from the user's setting and the window's state it
// decides whether the classifier listens and whether the gauge replaces the application's
// task-bar icon; it moves the window between closed, open and minimized, forwards the
// classifier's readings and levels into the feed, drives the gauge, and honours the launch
// switches. Main thread only; the toolkit, the classifier and the clock come in as ports.

#include "app/voicecheck/GaugeMotion.h"
#include "app/voicecheck/VoiceCheckFeed.h"
#include "app/voicecheck/WindowGeometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vvx::voicecheck {

class VoiceCheckController {
  public:
    // The floating window as the controller drives it.
    class Window {
      public:
        virtual ~Window() = default;
        virtual void show(WindowMotion motion) = 0;
        virtual void hide(WindowMotion motion, std::function<void()> completion) = 0;
        virtual void bringToFront() = 0;
        virtual void snapshot(const std::string& path) = 0;
    };
    struct Ports {
        std::function<void()> startClassifier, stopClassifier;
        // The "voiceCheck" setting (registered true).
        std::function<bool()> setting;
        // Made once, on first need, with the window's close and minimize actions.
        std::function<std::unique_ptr<Window>(std::function<void()> onClose,
                                              std::function<void()> onMinimize)>
            makeWindow;
        // The task-bar icon: a gauge frame, or the ordinary icon back (nothing).
        std::function<void(const std::optional<GaugeFrame>&)> showGauge;
        // The gauge's presence changed what the activation rule reads.
        std::function<void()> dockActiveChanged;
        // Run `stepGauge` at this many frames a second, or stop (nothing).
        std::function<void(std::optional<double>)> setGaugeTimer;
        std::function<double()> now; // the feed's clock
        // The developer switches.
        std::function<void(const std::string& directory)> writeSnapshots;
        std::function<void()> terminate;
        std::function<void(double seconds, std::function<void()>)> repeatEvery;
        std::function<void(const std::string&)> log;
    };

    VoiceCheckController(VoiceCheckFeed& feed, std::vector<std::string> arguments, Ports ports);
    ~VoiceCheckController();

    // The launch switches; called once after launch.
    void start();
    // Re-applies the running and gauge rules.
    void refresh();
    void toggleWindow();
    void openWindow();
    // The task-bar icon was clicked: a minimized window comes back. False otherwise.
    bool reopen();
    void handleReading(const Reading& reading);
    void handleLevels(const std::vector<float>& levels);
    // One tick of the gauge's timer.
    void stepGauge();

    // The user's setting or the "--voice-check" switch.
    bool enabled() const;
    // The gauge holds a task-bar icon (before it first shows: whether Voice Check is enabled).
    bool dockActive() const { return dockActive_.value_or(enabled()); }
    WindowState windowState() const { return state_; }
    bool checking() const { return checking_; }
    bool gaugeShown() const { return gauge_.shown(); }

  private:
    void setState(WindowState state);
    Window& window();
    void closeWindow();
    void minimizeWindow();
    void showGauge();
    void hideGauge();
    void renderGauge();
    std::optional<std::string> switchValue(const std::string& prefix) const;
    bool hasSwitch(const std::string& name) const;

    VoiceCheckFeed& feed_;
    std::vector<std::string> arguments_;
    Ports ports_;
    WindowState state_ = WindowState::closed;
    std::unique_ptr<Window> window_;
    bool checking_ = false;
    GaugeMotion gauge_;
    std::optional<bool> dockActive_;
    // Callbacks handed out (window animations, timers) hold this weakly.
    std::shared_ptr<VoiceCheckController*> self_;
};

// The "--voice-check-file=" source: the file's raw 32-bit floats played in a loop, 8,000 samples
// (half a second) per call; nothing when the file cannot be read.
std::optional<std::function<std::vector<float>()>> fileTestSource(const std::string& path);

} // namespace vvx::voicecheck
