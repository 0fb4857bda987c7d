#pragma once
// The Dock gauge's motion: the lean follows the latest reading on a damped spring, the voice
// level eases towards the voice share, and the middle icon changes between the bars and the
// figures with hysteresis and a 0.7 s cross-over. It asks for a frame timer only as fast as the
// picture needs (60 during a cross-over, 24 with the bars, 15 with a figure) and for none once
// the bars rest. Times in seconds on one clock; main thread only.

#include "app/voicecheck/GaugeGeometry.h"
#include "app/voicecheck/Reading.h"

#include <functional>
#include <optional>

namespace vvx::voicecheck {

class GaugeMotion {
  public:
    static constexpr double stiffness = 60;
    static constexpr double damping = 12.703385375560327; // 2 × 0.82 × √60
    static constexpr double longestStep = 0.1;
    static constexpr double crossOver = 0.7;

    // Told whenever the timer should run at another rate, or stop (nothing).
    explicit GaugeMotion(std::function<void(std::optional<double> fps)> setTimer);

    // Starts from the current reading with its icon already in place; the next reading starts
    // the timer.
    void show(const Reading& current, double now);
    void hide();
    void retarget(const Reading& reading, double now);
    // One timer tick.
    void step(double now);

    bool shown() const { return shown_; }
    std::optional<double> timerRate() const { return rate_; }
    // The gauge's numbers at `now` (its animation time is the caller's).
    GaugeFrame frame(double now) const;

  private:
    void runTimer(double fps, double now);
    void stopTimer();

    std::function<void(std::optional<double>)> setTimer_;
    bool shown_ = false;
    std::optional<double> rate_;
    double target_ = 0, position_ = 0, velocity_ = 0, voice_ = 0, voiceTarget_ = 0;
    double lastTick_ = 0;
    GaugeIcon icon_ = GaugeIcon::wave, previousIcon_ = GaugeIcon::wave;
    std::optional<double> iconChanged_; // nothing: the distant past
};

} // namespace vvx::voicecheck
