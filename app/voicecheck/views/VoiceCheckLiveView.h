#pragma once
// The animated layer of the Voice Check window, lying over the pane with the same bounds and
// taking no clicks: the scrolling level meter, the lean track with its knob, the bot and the
// person, and the one-minute history chart, drawn into the five areas the pane reports. A frame
// timer drives it while the window is visible; every frame advances the lean spring and lays out
// the parts from the spring and the feed.

#include "app/voicecheck/BotFigure.h"
#include "app/voicecheck/ChartGeometry.h"
#include "app/voicecheck/HumanFigure.h"
#include "app/voicecheck/LeanMotion.h"
#include "app/voicecheck/VoiceCheckFeed.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vvx::voicecheck::views {

class VoiceCheckLiveView final : public QWidget {
  public:
    // `now`: the feed's clock.
    VoiceCheckLiveView(const VoiceCheckFeed& feed, std::function<double()> now,
                       QWidget* parent = nullptr);

    // Starts (or resumes) and pauses the frame timer; a start draws at once.
    void setRunning(bool running);
    bool running() const { return running_; }
    // The areas reported by the pane, in this view's coordinates; draws at once.
    void setParts(const LiveParts& parts);
    // Lays out one frame at `now`; `full` includes the history chart.
    void updateFrame(bool full, double now);

    const LeanMotion::State& motion() const { return motion_.state(); }
    // Milliseconds between frames while running.
    int frameInterval() const { return timer_.interval(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void tick();
    void paintMeter(QPainter& p) const;
    void paintTrack(QPainter& p) const;
    void paintChart(QPainter& p) const;

    const VoiceCheckFeed& feed_;
    std::function<double()> now_;
    LeanMotion motion_;
    LiveFrames frames_;
    LiveParts parts_;
    QTimer timer_;
    bool running_ = false;

    // The last frame's layout.
    double lean_ = 0;
    std::vector<LevelBar> bars_;
    std::optional<TrackLayout> track_;
    std::optional<BotIcon::Scene> bot_;
    std::optional<HumanIcon::Scene> human_;
    std::optional<ChartGeometry::Scene> chart_;
};

} // namespace vvx::voicecheck::views
