/*
 * Wires Voice Check into the Qt application. The constructor fills the controller's Ports with
 * lambdas over the host's members, then routes the classifier's readings and levels into the
 * controller and the frame timer into stepGauge. QtWindow adapts VoiceCheckWindow to the
 * controller's Window interface. Every port that reaches the desktop checks its hook first, so the
 * hooks can be filled after construction.
 */
#include "app/shell/views/VoiceCheckHost.h"

#include "app/voicecheck/SystemServices.h"
#include "app/voicecheck/views/IconSheet.h"
#include "app/voicecheck/views/VoiceCheckWindow.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <QDir>
#include <QGuiApplication>

#include <cmath>

namespace vvx::app {

namespace {

class QtWindow final : public voicecheck::VoiceCheckController::Window {
  public:
    QtWindow(voicecheck::VoiceCheckFeed& feed, platform::SettingsStore& settings,
             voicecheck::views::VoiceCheckWindow::Hooks hooks)
        : window_(feed, settings, std::move(hooks)) {}
    void show(voicecheck::WindowMotion motion) override { window_.show(motion); }
    void hide(voicecheck::WindowMotion motion, std::function<void()> completion) override {
        window_.hide(motion, std::move(completion));
    }
    void bringToFront() override { window_.raise(); }
    void snapshot(const std::string& path) override {
        window_.snapshot(QString::fromStdString(path));
    }

  private:
    voicecheck::views::VoiceCheckWindow window_;
};

// Seconds from the system clock's nanosecond count: 2'500'000'000 ns gives 2.5.
double steadySeconds() {
    return static_cast<double>(platform::SystemClock::instance().nowNanos()) * 1e-9;
}

} // namespace

VoiceCheckHost::VoiceCheckHost(platform::Executor& main, platform::AudioSystem& audio,
                               platform::SettingsStore& settings,
                               std::vector<std::string> arguments)
    : clock_(platform::SystemClock::instance()), feed_([this] { return clock_.now(); }),
      check_(main, voicecheck::systemServices(audio)), settings_(settings) {
    // The first "--voice-check-file=" replaces the system audio; an unreadable file does not.
    for (const auto& a : arguments)
        if (a.rfind("--voice-check-file=", 0) == 0) {
            // rfind from position 0 matches only at the start, so this is a prefix test;
            // substr(19) skips the 19 characters of "--voice-check-file=", leaving the path.
            if (auto source = voicecheck::fileTestSource(a.substr(19)))
                check_.setTestSource(std::move(*source));
            break;
        }
    using Controller = voicecheck::VoiceCheckController;
    Controller::Ports ports;
    ports.startClassifier = [this] { check_.start(); };
    ports.stopClassifier = [this] { check_.stop(); };
    ports.setting = [this] { return settings_.boolValue("voiceCheck").value_or(true); };
    ports.makeWindow = [this](std::function<void()> onClose, std::function<void()> onMinimize) {
        return std::make_unique<QtWindow>(feed_, settings_,
                                          voicecheck::views::VoiceCheckWindow::Hooks{
                                              std::move(onClose), std::move(onMinimize),
                                              steadySeconds, [this] { return clock_.now(); }});
    };
    ports.showGauge = [this](const std::optional<voicecheck::GaugeFrame>& frame) {
        // Without both task-bar hooks nothing is sent and gaugeShown_ is left as it was.
        if (!hooks.setTaskBarIcon || !hooks.setTaskBarProgress) return;
        // No frame clears the progress and the icon and forgets the shown gauge, so the next frame
        // is always drawn.
        if (!frame) {
            gaugeShown_ = false;
            hooks.setTaskBarProgress(std::nullopt);
            hooks.setTaskBarIcon(std::nullopt);
            return;
        }
        // A gauge at rest is stepped once a reading: the same picture, and so the same
        // progress (it follows the lean and the voice), is not sent again.
        if (gaugeShown_ && voicecheck::views::GaugeView::samePicture(gauge_.frame, *frame)) return;
        gaugeShown_ = true;
        hooks.setTaskBarProgress(voicecheck::gauge::taskBarProgress(*frame));
        // The frame is stored before image() is called, so the icon paints this frame and the next
        // samePicture test compares against it.
        gauge_.frame = *frame;
        hooks.setTaskBarIcon(gauge_.image(128, 1));
    };
    ports.dockActiveChanged = [this] {
        if (hooks.dockActiveChanged) hooks.dockActiveChanged();
    };
    ports.setGaugeTimer = [this](std::optional<double> fps) {
        if (!fps) {
            gaugeTimer_.stop();
            return;
        }
        // With no rate the timer is stopped; otherwise the interval is 1000/fps rounded, e.g. 60
        // fps gives 16.67, so 17 ms.
        gaugeTimer_.start(static_cast<int>(std::lround(1000 / *fps)));
    };
    ports.now = [this] { return clock_.now(); };
    ports.writeSnapshots = [](const std::string& directory) {
        const QString dir = QString::fromStdString(directory);
        voicecheck::views::exportGaugeSnapshots(dir);
        voicecheck::views::writeIconSheet(QDir(dir).filePath(QStringLiteral("window-icons.png")));
    };
    ports.terminate = [this] {
        if (hooks.terminate) hooks.terminate();
    };
    ports.repeatEvery = [this](double seconds, std::function<void()> task) {
        // Each call adds a repeating timer kept in repeating_; none is stopped before the host is
        // destroyed. 0.25 s gives 250 ms.
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(static_cast<int>(std::lround(seconds * 1000)));
        QObject::connect(timer.get(), &QTimer::timeout, std::move(task));
        timer->start();
        repeating_.push_back(std::move(timer));
    };
    ports.log = [](const std::string& line) { platform::logLine(line); };
    controller_ = std::make_unique<Controller>(feed_, std::move(arguments), std::move(ports));

    // These are set only after controller_ exists, since both callbacks dereference it.
    check_.setOnReading([this](const voicecheck::Reading& r) { controller_->handleReading(r); });
    check_.setOnLevels([this](const std::vector<float>& l) { controller_->handleLevels(l); });
    gaugeTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&gaugeTimer_, &QTimer::timeout, [this] { controller_->stepGauge(); });
}

VoiceCheckHost::~VoiceCheckHost() {
    // This runs before any member is destroyed; controller_, declared last, is destroyed first
    // while check_ still holds callbacks into it.
    check_.stop();
}

} // namespace vvx::app
