/*
 * Lays the pane out from top to bottom, each part placed from the one above it: the meter and
 * title, the window lights, the lean row, then the chart and key.
 */
#include "app/voicecheck/PaneLayout.h"

#include <algorithm>

namespace vvx::voicecheck {

double paneScale(double width, double height) {
    return std::clamp(std::min(width / 540, height / 250), 1.0, 1.3);
}

PaneLayout paneLayout(double W, double H, double titleHeight, double keyHeight) {
    PaneLayout l;
    const double s = l.scale = paneScale(W, H);
    l.keyScale = std::min(s, 1.15);
    // The top padding stays 15 at every scale; the sides and the bottom grow.
    const double left = 20 * s, right = W - 20 * s, top = 15, bottom = H - 13 * s;
    const double width = right - left, mid = left + width / 2;

    // A 540-wide pane gives a 183.6-wide meter.
    const double meterWidth = std::clamp(0.34 * W, 150.0, 380.0);
    l.parts[LivePart::meter] = {mid - meterWidth / 2, top, meterWidth, 14 * s};
    l.title = {left, top + 14 * s + 3 * s, width, titleHeight};
    const double header = 14 * s + 3 * s + titleHeight;

    const double lightsMid = top + 9 * s;
    l.closeLight = {left + lightHit / 2, lightsMid};
    l.minimizeLight = {left + lightHit + lightSpacing + lightHit / 2, lightsMid};

    // The lean row: bot, track, person, 12·s apart, centred on the row's middle.
    const double rowTop = top + std::max(header, 18 * s) + 10 * s, rowMid = rowTop + 15 * s;
    l.parts[LivePart::bot] = {left, rowMid - 11 * s, 26 * s, 22 * s};
    // The track takes the width left after the bot, the person and their 12·s gaps.
    l.parts[LivePart::track] = {left + 26 * s + 12 * s, rowTop, width - 2 * (26 * s + 12 * s),
                                30 * s};
    l.parts[LivePart::human] = {right - 26 * s, rowMid - 14 * s, 26 * s, 28 * s};

    const double chartTop = rowTop + 30 * s + 16 * s;
    // Keeps the chart at least 60 high; in a short pane the key then runs past the bottom.
    const double keyTop = std::max(bottom - keyHeight, chartTop + 60 + 9 * s);
    l.chart = {left, chartTop, width, keyTop - 9 * s - chartTop};
    l.parts[LivePart::chart] = l.chart;
    l.key = {left, keyTop, width, keyHeight};
    return l;
}

} // namespace vvx::voicecheck
