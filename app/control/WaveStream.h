#pragma once
// The model behind the popover's waveform: a short history of bars scrolling left to right, one
// per bar pitch, each holding the loudest microphone level heard since the bar before; bars that
// reach the lock chip are stamped with whether protection was on. Beside it, the smoothed values
// the stream row draws with. Time moves only when a frame advances it. Main thread only.

#include <functional>
#include <optional>
#include <vector>

namespace vvx::control {

class WaveStream {
  public:
    struct Bar {
        double x = 0;            // left edge, from the wave area's left
        double h = 0;            // height as a fraction of the area's height
        double seed = 0;         // 1, 2, 3, ...: the bar's noise seed
        std::optional<bool> jam; // whether protection was on when the bar reached the chip
        bool operator==(const Bar&) const = default;
    };

    static constexpr double chipSize = 41.6;

    // The level provider: RMS of the microphone since the last call, none when nothing arrived.
    std::function<std::optional<float>()> level;

    // Forgets the provider, the history and the frame clock; the smoothed chip amounts stay.
    void reset();
    // One frame at `nowSeconds` (a steady clock) for a wave area of width × height.
    void advance(double nowSeconds, bool protecting, bool hovering, bool pressing, double width,
                 double height, double tintTarget);

    const std::vector<Bar>& bars() const { return bars_; }
    double barWidth() const { return barW_; }
    double pitch() const { return pitch_; }
    double micLevel() const { return micLevel_; }
    double chipLevel() const { return chipLevel_; }
    double tint() const { return tint_; }
    double hover() const { return hover_; }
    double press() const { return press_; }
    double peak() const { return peak_; }
    double width() const { return width_; }
    double height() const { return height_; }

  private:
    std::vector<Bar> bars_; // newest (leftmost) first
    double width_ = 0, height_ = 0;
    double barW_ = 3, pitch_ = 6;
    double micLevel_ = 0, chipLevel_ = 0, tint_ = 0, hover_ = 0, press_ = 0, peak_ = 0;
    std::optional<double> last_;
    double nextSeed_ = 0;
};

} // namespace vvx::control
