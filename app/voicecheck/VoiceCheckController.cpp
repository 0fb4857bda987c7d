/*
 * Decides when the voice classifier runs and when the task-bar gauge replaces the ordinary icon,
 * both from the user's setting, the "--voice-check" switch and the window's state. Every change of
 * window state goes through setState and then refresh, which re-derives both decisions from
 * scratch. Readings and levels reach the feed only while checking_ is set. Callbacks handed to the
 * window, the timers and the animations capture a weak pointer to self_, which the destructor
 * nulls. A callback that runs after the controller is gone therefore does nothing.
 */
#include "app/voicecheck/VoiceCheckController.h"

#include "app/voicecheck/LogSwitch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace vvx::voicecheck {

// The gauge reports its own frame-rate needs through this lambda, and a missing setGaugeTimer port
// simply drops them.
VoiceCheckController::VoiceCheckController(VoiceCheckFeed& feed, std::vector<std::string> arguments,
                                           Ports ports)
    : feed_(feed), arguments_(std::move(arguments)), ports_(std::move(ports)),
      gauge_([this](std::optional<double> fps) {
          // The shared slot holds a raw pointer to this object, so that weak holders can see both
          // the slot's expiry and the nulling done in the destructor.
          if (ports_.setGaugeTimer) ports_.setGaugeTimer(fps);
      }),
      self_(std::make_shared<VoiceCheckController*>(this)) {}

// Nulling the slot matters even while some callback still holds a strong copy of self_; that
// callback then finds nullptr and skips its work.
VoiceCheckController::~VoiceCheckController() {
    *self_ = nullptr;
}

// The first argument that starts with the prefix wins, and the remainder is returned, so
// "--voice-check-snapshots=shots" gives "shots"; an argument equal to the bare prefix gives an
// empty string.
std::optional<std::string> VoiceCheckController::switchValue(const std::string& prefix) const {
    for (const auto& a : arguments_)
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    return std::nullopt;
}

// Exact match only, so "--voice-check" is not found inside "--voice-check-window".
bool VoiceCheckController::hasSwitch(const std::string& name) const {
    return std::find(arguments_.begin(), arguments_.end(), name) != arguments_.end();
}

// Without a setting port only the switch counts.
bool VoiceCheckController::enabled() const {
    return (ports_.setting && ports_.setting()) || hasSwitch("--voice-check");
}

// The snapshot switch writes its images, ends the process and returns before any window or
// classifier is touched.
void VoiceCheckController::start() {
    if (const auto directory = switchValue("--voice-check-snapshots=")) {
        if (ports_.writeSnapshots) ports_.writeSnapshots(*directory);
        if (ports_.terminate) ports_.terminate();
        return;
    }
    // openWindow runs refresh itself, so only one of the two branches is needed.
    if (hasSwitch("--voice-check-window"))
        openWindow();
    else
        refresh();
    // Every 5 seconds the open window saves an image to this file; ticks before the window exists,
    // or after the controller is gone, do nothing.
    if (const auto path = switchValue("--voice-check-window-snapshot=")) {
        std::weak_ptr<VoiceCheckController*> weak = self_;
        if (ports_.repeatEvery)
            ports_.repeatEvery(5, [weak, file = *path] {
                const auto alive = weak.lock();
                if (alive && *alive && (*alive)->window_) (*alive)->window_->snapshot(file);
            });
    }
}

// Example: with the setting off and the window minimized, run is true and the gauge shows; with
// the setting on and the window open, run is true and the gauge hides; with the setting off and
// the window closed, the classifier stops. The classifier starts before the gauge shows and stops
// only after it hides. Each start and each stop clears the feed, so neither stale history nor a
// late reading survives.
void VoiceCheckController::refresh() {
    const bool on = enabled();
    const bool showGaugeNow =
        state_ == WindowState::minimized || (on && state_ == WindowState::closed);
    const bool run = on || state_ != WindowState::closed;
    if (run && !checking_) {
        checking_ = true;
        feed_.reset();
        ports_.startClassifier();
    }
    if (showGaugeNow)
        showGauge();
    else
        hideGauge();
    if (!run && checking_) {
        checking_ = false;
        ports_.stopClassifier();
        feed_.reset();
    }
}

// The feed's copy of the state is kept in step, so its windowState observers see each transition.
void VoiceCheckController::setState(WindowState state) {
    state_ = state;
    feed_.setWindowState(state);
}

// The window is built on first use, and ports_.makeWindow must be set by then. Its close and
// minimize buttons route back through weak wrappers, so a click after destruction is ignored.
VoiceCheckController::Window& VoiceCheckController::window() {
    if (!window_) {
        std::weak_ptr<VoiceCheckController*> weak = self_;
        const auto with = [weak](void (VoiceCheckController::*action)()) {
            return [weak, action] {
                if (const auto alive = weak.lock(); alive && *alive) ((*alive)->*action)();
            };
        };
        window_ = ports_.makeWindow(with(&VoiceCheckController::closeWindow),
                                    with(&VoiceCheckController::minimizeWindow));
    }
    return *window_;
}

// State and refresh come before show, so the gauge is already gone and the classifier running when
// the window appears; a window coming back from minimized uses the dock motion.
void VoiceCheckController::openWindow() {
    if (state_ == WindowState::open) {
        if (window_) window_->bringToFront();
        return;
    }
    const bool wasMinimized = state_ == WindowState::minimized;
    setState(WindowState::open);
    refresh();
    window().show(wasMinimized ? WindowMotion::dock : WindowMotion::appear);
}

void VoiceCheckController::toggleWindow() {
    switch (state_) {
    case WindowState::closed:
        openWindow();
        break;
    case WindowState::open:
        closeWindow();
        break;
    case WindowState::minimized:
        reopen();
        break;
    }
}

// Only a minimized window reopens, and the false result tells the caller the click was not
// consumed.
bool VoiceCheckController::reopen() {
    if (state_ != WindowState::minimized) return false;
    setState(WindowState::open);
    refresh();
    window().show(WindowMotion::dock);
    return true;
}

// An open window hides with an animation, and refresh waits for that animation to finish, so the
// gauge or the stop follows the visible close. A minimized window is already hidden, so refresh
// runs at once.
void VoiceCheckController::closeWindow() {
    std::weak_ptr<VoiceCheckController*> weak = self_;
    const auto refreshLater = [weak] {
        if (const auto alive = weak.lock(); alive && *alive) (*alive)->refresh();
    };
    switch (state_) {
    case WindowState::closed:
        return;
    case WindowState::open:
        setState(WindowState::closed);
        window().hide(WindowMotion::close, refreshLater);
        return;
    case WindowState::minimized:
        setState(WindowState::closed);
        refresh();
        return;
    }
}

// The refresh runs after the dock animation, so the gauge appears only once the window has gone to
// the task bar.
void VoiceCheckController::minimizeWindow() {
    if (state_ != WindowState::open) return;
    setState(WindowState::minimized);
    std::weak_ptr<VoiceCheckController*> weak = self_;
    window().hide(WindowMotion::dock, [weak] {
        if (const auto alive = weak.lock(); alive && *alive) (*alive)->refresh();
    });
}

// Each reading is logged when verbose, stamped with the port clock, pushed to the feed and, while
// the gauge shows, given to it as a new target. The log line is cut to 127 characters by snprintf.
void VoiceCheckController::handleReading(const Reading& r) {
    if (!checking_) return; // a late reading of a stopped classifier
    if (verboseLogging() && ports_.log) {
        char line[128];
        std::snprintf(line, sizeof line, "Veilvox: voice check human %.3f ai %.3f other %.3f",
                      static_cast<double>(r.human), static_cast<double>(r.ai),
                      static_cast<double>(r.other));
        ports_.log(line);
    }
    const double now = ports_.now();
    feed_.push(r, now);
    if (gauge_.shown()) gauge_.retarget(r, now);
}

void VoiceCheckController::handleLevels(const std::vector<float>& levels) {
    if (checking_) feed_.appendLevels(levels, ports_.now());
}

// Showing the gauge is idempotent. Once dockActive_ is set, dockActive() stops falling back to
// enabled(), and observers hear of the change before the first frame is drawn.
void VoiceCheckController::showGauge() {
    if (gauge_.shown()) return;
    gauge_.show(feed_.current(), ports_.now());
    dockActive_ = true;
    if (ports_.dockActiveChanged) ports_.dockActiveChanged();
    renderGauge();
}

// Passing nothing to showGauge gives the task bar its ordinary icon back.
void VoiceCheckController::hideGauge() {
    if (!gauge_.shown()) return;
    gauge_.hide();
    dockActive_ = false;
    if (ports_.showGauge) ports_.showGauge(std::nullopt);
    if (ports_.dockActiveChanged) ports_.dockActiveChanged();
}

// Timer ticks that arrive after the gauge is hidden are ignored.
void VoiceCheckController::stepGauge() {
    if (!gauge_.shown()) return;
    gauge_.step(ports_.now());
    renderGauge();
}

void VoiceCheckController::renderGauge() {
    if (ports_.showGauge) ports_.showGauge(gauge_.frame(ports_.now()));
}

// Bytes are copied as native-order floats, and a tail shorter than one float is dropped. Example
// with 12,000 samples: the first call gives 0–7999 and leaves position at 8000; the second gives
// 8000–11999 then 0–3999 and leaves 4000. An empty file yields empty vectors forever. Copies of
// the returned function share the samples but each keeps its own position.
std::optional<std::function<std::vector<float>()>> fileTestSource(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    auto samples = std::make_shared<std::vector<float>>(bytes.size() / sizeof(float));
    if (!samples->empty())
        std::memcpy(samples->data(), bytes.data(), samples->size() * sizeof(float));
    return [samples, position = std::size_t{0}]() mutable {
        std::vector<float> out;
        if (samples->empty()) return out;
        out.reserve(8000);
        for (std::size_t i = 0; i < 8000; ++i)
            out.push_back((*samples)[(position + i) % samples->size()]);
        position = (position + 8000) % samples->size();
        return out;
    };
}

} // namespace vvx::voicecheck
