/*
 * Turns the feed's histories into drawable geometry. `levelBars` averages levels into 0.1 s
 * buckets counted back from now and lays them out scrolling leftwards, fading at both edges.
 * `scene` places each sample in the last minute's x range, and builds the machine and human curves
 * through `smooth` and the areas they close off.
 */
#include "app/voicecheck/ChartGeometry.h"

#include <algorithm>
#include <cmath>

namespace vvx::voicecheck {

std::vector<LevelBar> levelBars(std::span<const VoiceCheckFeed::Level> levels, double width,
                                double height, double now) {
    // Bars are spaced e apart. For example, height 20 gives s0 = 6.4 and bar width 2.688, and
    // width 100 then gives floor(100 / 6.4) + 2 = 17 buckets; the two extra buckets cover the
    // edges while scrolling.
    const double s0 = 0.32 * height;
    const double e = std::max(s0, 4.0);
    const double bw = s0 >= 4 ? std::max(0.42 * s0, 1.5) : 1.68;
    const auto n = static_cast<std::size_t>(std::floor(width / e)) + 2;
    const double bucketNow = std::floor(now / 0.1);

    std::vector<double> sum(n, 0.0);
    std::vector<int> count(n, 0);
    for (const auto& level : levels) {
        if (level.time > now) continue;
        // j counts buckets back from the current one; levels from the future or older than the n
        // buckets are dropped.
        const double j = bucketNow - std::floor(level.time / 0.1);
        if (j < 0 || j >= static_cast<double>(n)) continue;
        const auto i = static_cast<std::size_t>(j);
        // Levels are averaged as power, 10^(dB/10), and not in decibels; they are turned back into
        // dB below.
        sum[i] += std::pow(10.0, static_cast<double>(level.db) / 10);
        count[i] += 1;
    }

    std::vector<LevelBar> bars;
    // Offset by the fraction of the current bucket already passed, so bars glide left continuously
    // instead of jumping every 0.1 s.
    const double phase = e * (now / 0.1 - bucketNow);
    for (std::size_t j = 0; j < n; ++j) {
        const double x = width + e / 2 - e * static_cast<double>(j) - phase;
        if (x <= -e || x >= width + e) continue;
        const double loudness =
            count[j] > 0 ? 10 * std::log10(sum[j] / count[j] + 1e-12) + 60 : -60;
        const double base = std::clamp(loudness / 48, 0.0, 1.0);
        const double shape = std::pow(base, 1.3);
        // Bars fade in over the left 22% of the width and out over the right 10%; right is
        // negative only past the right edge.
        const double left = std::clamp(x / width / 0.22, 0.0, 1.0);
        const double right = (1 - x / width) / 0.1;
        if (right < 0) continue;
        const double fade = right < 1 ? std::min(left, right) : left;
        if (fade <= 0.01) continue;
        const double bh = bw + (height - bw) * shape;
        // The bar is centred vertically; alpha runs from 0.28 to 0.68 with loudness, times the
        // fade.
        bars.push_back({{x - bw / 2, (height - bh) / 2, bw, bh}, (0.4 * base + 0.28) * fade});
    }
    return bars;
}

namespace ChartGeometry {

ui::VectorPath smooth(std::span<const ui::Point> points) {
    ui::VectorPath path;
    // Each point is a control point and the curve passes through the midpoints between neighbours,
    // ending with a straight line to the last point; front() needs a non-empty span.
    path.moveTo(points.front());
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const ui::Point a = points[i], b = points[i + 1];
        path.quadTo(a, {(a.x + b.x) / 2, (a.y + b.y) / 2});
    }
    path.lineTo(points.back());
    return path;
}

std::optional<Scene> scene(std::span<const VoiceCheckFeed::Sample> samples, double width,
                           double height, double now) {
    if (samples.size() < 2) return std::nullopt;
    std::vector<ui::Point> machine, human;
    machine.reserve(samples.size());
    human.reserve(samples.size());
    for (const auto& s : samples) {
        // A sample 0.5 s old lands on the right edge and one 60.5 s old on the left edge.
        const double x = width * (1 - (now - 0.5 - s.time) / 60);
        // Shares map across height + 6, so 0 and 1 sit 3 points outside the area: the machine line
        // rises from below the bottom, the human line hangs from above the top.
        machine.push_back({x, height + 3 - (height + 6) * static_cast<double>(s.ai)});
        human.push_back({x, (height + 6) * static_cast<double>(s.human) - 3});
    }
    Scene scene;
    scene.x0 = machine.front().x;
    scene.x1 = machine.back().x;
    scene.low = smooth(machine);
    scene.high = smooth(human);
    // red closes the machine line down to 3 below the bottom; green closes the human line up to 3
    // above the top, so no closing edge shows.
    scene.red = scene.low;
    scene.red.lineTo({scene.x1, height + 3});
    scene.red.lineTo({scene.x0, height + 3});
    scene.red.close();
    scene.green = scene.high;
    scene.green.lineTo({scene.x1, -3});
    scene.green.lineTo({scene.x0, -3});
    scene.green.close();
    return scene;
}

} // namespace ChartGeometry

} // namespace vvx::voicecheck
