/*
 * Advances the waveform model one frame at a time. A size change rebuilds the bars, the time since
 * the last frame moves them right, new bars enter at the left carrying the peak level, and bars
 * past the right edge drop off. The level provider feeds the peak and the smoothed mic level; bars
 * crossing the chip are stamped and averaged into the chip level, and tint, hover and press ease
 * toward their targets.
 */
#include "app/control/WaveStream.h"

#include <algorithm>
#include <cmath>

namespace vvx::control {
namespace {

double clamp01(double u) {
    // Also maps NaN to 0, since u > 0 is false for it.
    return u > 0 ? std::min(u, 1.0) : 0;
}

// Moves value towards target by the share a first-order lag of time constant tau covers in dt.
void approach(double& value, double target, double dt, double tau) {
    // E.g. dt 0.016 s with tau 0.12 s covers about 12.5% of the gap.
    value += (target - value) * (1 - std::exp(-dt / tau));
}

} // namespace

void WaveStream::reset() {
    level = nullptr;
    bars_.clear();
    last_.reset();
    peak_ = 0;
    micLevel_ = 0;
}

void WaveStream::advance(double now, bool protecting, bool hovering, bool pressing, double width,
                         double height, double tintTarget) {
    if (width != width_ || height != height_) {
        width_ = width;
        height_ = height;
        barW_ = std::max(0.07 * height, 2.0);
        pitch_ = 1.9 * barW_;
        bars_.clear();
    }
    if (bars_.empty()) {
        for (double x = width; x > -pitch_; x -= pitch_)
            bars_.insert(bars_.begin(), Bar{x, 0.08, ++nextSeed_, std::nullopt});
    }
    // The first frame has dt 0, and a stall moves things by at most 64 ms.
    const double dt = last_ ? std::clamp(now - *last_, 0.0, 0.064) : 0;
    last_ = now;

    if (level) {
        if (const auto v = level()) {
            const float m = std::max(*v, 1e-7f);
            // Maps -60 dB to 0 and -15 dB to 1; e.g. an RMS of 0.01 is -40 dB, giving 0.44, then
            // 0.30 after the power of 1.5.
            const double loudness = clamp01((20 * std::log10(static_cast<double>(m)) + 60) / 45);
            const double e = std::max(std::pow(loudness, 1.5), 0.08);
            peak_ = std::max(peak_, e);
            // Rises with a 30 ms lag and falls with 250 ms.
            approach(micLevel_, e, dt, micLevel_ < e ? 0.03 : 0.25);
        }
    }

    if (!bars_.empty()) {
        for (auto& bar : bars_)
            bar.x += dt * 8 * pitch_;
        while (bars_.front().x > 0) {
            bars_.insert(bars_.begin(), Bar{bars_.front().x - pitch_, std::max(peak_, 0.08),
                                            ++nextSeed_, std::nullopt});
            peak_ = 0;
        }
        while (!bars_.empty() && bars_.back().x > width)
            bars_.pop_back();
        const double chipLeft = width / 2 - chipSize / 2, chipRight = chipLeft + chipSize;
        double sum = 0;
        int count = 0;
        for (auto& bar : bars_) {
            const double centre = bar.x + barW_ / 2;
            // Stamped once, on the first frame the bar's centre reaches the chip's left edge.
            if (!bar.jam && centre >= chipLeft) bar.jam = protecting;
            if (centre > chipLeft && centre < chipRight) sum += bar.h, ++count;
        }
        chipLevel_ = count ? sum / count : 0;
    } else {
        chipLevel_ = 0;
    }

    if (dt > 0) {
        approach(tint_, tintTarget, dt, 0.12);
        approach(hover_, hovering ? 1 : 0, dt, 0.08);
        approach(press_, pressing ? 1 : 0, dt, pressing ? 0.03 : 0.1);
    }
}

} // namespace vvx::control
