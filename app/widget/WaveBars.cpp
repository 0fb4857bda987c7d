/*
 * Turns the wave stream's bars into drawable shapes for one moment. Each bar's height is jittered
 * by smooth value noise, and a jammed bar blends toward a stronger jitter and a violet tint as its
 * centre crosses the chip. Bars in the left entry zone become a bowed stroke, the others a rounded
 * rectangle that fades toward the right end. smoothstep and clamp01 are shared with the stream
 * row's frame.
 */
#include "app/widget/WaveBars.h"

#include <algorithm>
#include <cmath>

namespace vvx::ui {

namespace {

double fract(double y) {
    return y - std::floor(y);
}

double hash(double k) {
    // Deterministic pseudo-random value in [0, 1) for k, since fract keeps only the fractional
    // part.
    return fract(std::sin(12.9898 * k) * 43758.5453);
}

// Value noise between 0 and 1 that changes smoothly `rate` times a second.
double noise(double rate, double seedFactor, double seed, double t) {
    // seedFactor × seed shifts each bar to its own lattice, so bars do not move together; between
    // steps the value eases from one hash to the next.
    const double k = std::floor(rate * t) + seedFactor * seed;
    return hash(k) + smoothstep(fract(rate * t)) * (hash(k + 1) - hash(k));
}

} // namespace

double smoothstep(double u) {
    return u * u * (3 - 2 * u);
}

double clamp01(double u) {
    // Negative values and NaN give 0, since u > 0 is false for both.
    return u > 0 ? std::min(u, 1.0) : 0;
}

std::vector<BarShape> waveBars(const control::WaveStream& wave, double t, double revealLimit) {
    const double width = wave.width(), height = wave.height(), barW = wave.barWidth();
    const double chipLeft = width / 2 - control::WaveStream::chipSize / 2;
    const double chipWidth = control::WaveStream::chipSize;
    const double entry = std::min(0.22 * width, 90.0);
    std::vector<BarShape> shapes;
    shapes.reserve(wave.bars().size());
    for (const auto& bar : wave.bars()) {
        const double c = bar.x + barW / 2;
        // For jammed bars o rises from 0 at the chip's left edge to 1 at its right edge; the width
        // check keeps the division away from a zero-sized chip.
        const double o = bar.jam.value_or(false) && chipWidth >= 1
                             ? smoothstep(clamp01((c - chipLeft) / chipWidth))
                             : 0;
        // Plain bars keep 0.9h to 1.0h; reshaped ones range over 0.45h to 1.55h.
        const double plain = bar.h * (0.9 + 0.1 * noise(2.2, 3.3, bar.seed, t));
        const double reshaped = bar.h * (0.45 + 1.1 * noise(6.5, 7.1, bar.seed, t));
        const double v = plain + (reshaped - plain) * o;
        // Heights below 1 are a share of the height, larger ones fill it; no bar is shorter than
        // it is wide.
        const double b = std::max(v < 1 ? height * v : height, barW);
        const double f =
            std::isinf(revealLimit) && revealLimit > 0 ? 1 : clamp01((revealLimit - c) / 28);
        if (f <= 0) continue;
        BarShape shape;
        shape.red = (236 - 69 * o) / 255;
        shape.green = (236 - 97 * o) / 255;
        shape.blue = (236 + 14 * o) / 255;
        // The entry zone is 22% of the width up to 90: a width of 200 gives 44.
        const double e = smoothstep(clamp01(c / entry));
        if (e < 1) {
            const double j = std::max({3 * barW, (0.5 + 0.5 * e) * b, 0.35 * height * (1 - e)});
            shape.path.moveTo({c, barW / 2 + (height - j) / 2});
            shape.path.quadTo({c + 0.28 * j * (1 - e), height / 2},
                              {c, (height + j) / 2 - barW / 2});
            shape.stroked = true;
            shape.lineWidth = barW;
            shape.opacity = f * clamp01(c / (0.25 * entry));
        } else {
            shape.path.addRoundedRect({bar.x, (height - b) / 2, barW, b}, barW / 2);
            // Settled bars fade out over the last 7% of the width.
            shape.opacity = f * clamp01((width - c) / (0.07 * width));
        }
        if (shape.opacity > 0) shapes.push_back(std::move(shape));
    }
    return shapes;
}

} // namespace vvx::ui
