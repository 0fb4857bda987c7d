/*
 * Turns the window's geometry rules into plain numbers: it reads and writes the remembered frame
 * through the settings store, picks a default or rescues a frame lying off every screen, builds
 * the show and hide animations, and maps pointer positions and drags onto edges. resizeSides and
 * resizedFrame work as a pair: the sides found at the press decide which edges the later drag
 * deltas move.
 */
#include "app/voicecheck/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace vvx::voicecheck {

namespace {

// Strict comparisons, so rectangles that only touch along an edge do not count as overlapping.
bool overlaps(const ui::Rect& a, const ui::Rect& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// The corner test: the corner's two sides when farther than 14 from its centre point.
std::optional<int> corner(ui::Point at, ui::Point centre, int cornerSides) {
    // Only the outer part of a corner square grabs the corner; inside the 14 radius the point
    // falls through to the edge bands. For the bottom-left centre (24, 24), the point (2, 2) lies
    // about 31 away and grabs left and bottom, while (20, 20) lies about 6 away and does not.
    if (std::hypot(at.x - centre.x, at.y - centre.y) > 14) return cornerSides;
    return std::nullopt;
}

} // namespace

std::optional<ui::Rect> savedWindowFrame(const platform::SettingsStore& settings) {
    const auto array = settings.arrayValue(windowFrameKey);
    if (!array || array->size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& value = (*array)[i].value;
        // Doubles and 64-bit integers are both accepted; any other kind, or a NaN or an infinity,
        // rejects the whole frame.
        if (const auto* d = std::get_if<double>(&value))
            v[i] = *d;
        else if (const auto* n = std::get_if<std::int64_t>(&value))
            v[i] = static_cast<double>(*n);
        else
            return std::nullopt;
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    // Only the size is clamped; the position is kept as stored, and frameOnScreen decides whether
    // it is still visible.
    return ui::Rect{v[0], v[1], std::min(std::max(v[2], minWindowWidth), maxWindowWidth),
                    std::min(std::max(v[3], minWindowHeight), maxWindowHeight)};
}

void saveWindowFrame(platform::SettingsStore& settings, const ui::Rect& frame) {
    settings.set(windowFrameKey, platform::SettingValue{platform::SettingArray{
                                     {frame.x}, {frame.y}, {frame.width}, {frame.height}}});
}

ui::Rect defaultWindowFrame(const std::vector<ui::Rect>& visibleScreens) {
    const ui::Rect v = visibleScreens.empty() ? ui::Rect{0, 0, 1440, 900} : visibleScreens.front();
    // On a 1440-wide screen at x = 0, the left edge lands at 720 − 276 = 444.
    return {v.midX() - defaultWindowWidth / 2, v.y + 22, defaultWindowWidth, defaultWindowHeight};
}

ui::Rect frameOnScreen(const ui::Rect& home, const std::vector<ui::Rect>& visibleScreens) {
    for (const auto& screen : visibleScreens)
        if (overlaps(home, screen)) return home;
    return defaultWindowFrame(visibleScreens);
}

WindowAnimation showAnimation(const ui::Rect& home, WindowMotion motion) {
    const bool dock = motion == WindowMotion::dock;
    ui::Rect from = home;
    from.y += dock ? 56 : 10;
    return {from, home, 0, 1, dock ? 0.34 : 0.3, ui::UnitCurve::bezier(0.2, 0.9, 0.25, 1.0)};
}

WindowAnimation hideAnimation(const ui::Rect& frame, WindowMotion motion) {
    const bool dock = motion == WindowMotion::dock;
    ui::Rect to = frame;
    if (dock) to.y += 72;
    // Appear and close only fade in place; the dock motion also moves.
    return {frame, to, 1, 0, dock ? 0.26 : 0.18, ui::UnitCurve::bezier(0.4, 0.0, 0.8, 0.4)};
}

int resizeSides(ui::Point at, double W, double H) {
    // Worked in the window's upward coordinates, where the bottom edge lies at y = 0.
    const double x = at.x, y = H - at.y;
    std::optional<int> grabbed;
    bool cornerTested = false;
    std::optional<int> candidate;
    // Corner squares are 30 by 30. The bottom corners are tested here; a point in the left or
    // right band above them only becomes a candidate, tested against the top corners below.
    if (x < 30 && y < 30) {
        cornerTested = true;
        grabbed = corner({x, y}, {24, 24}, sides::left | sides::bottom);
    } else if (x < 30) {
        candidate = sides::left;
    } else if (x > W - 30) {
        if (y < 30) {
            cornerTested = true;
            grabbed = corner({x, y}, {W - 24, 24}, sides::right | sides::bottom);
        } else {
            candidate = sides::right;
        }
    }
    // Points in the top or bottom 30 but between the side bands get no corner test.
    if (!cornerTested && candidate && y > H - 30) {
        grabbed = *candidate == sides::left
                      ? corner({x, y}, {24, H - 24}, sides::left | sides::top)
                      : corner({x, y}, {W - 24, H - 24}, sides::right | sides::top);
    }
    if (grabbed) return *grabbed;
    // Bands 9 wide along each edge grab that side. A point inside a corner's 14-radius circle is
    // at least 10 from both edges, so it returns 0.
    int edges = 0;
    if (x < 9)
        edges |= sides::left;
    else if (x > W - 9)
        edges |= sides::right;
    if (y < 9)
        edges |= sides::bottom;
    else if (y > H - 9)
        edges |= sides::top;
    return edges;
}

ui::Rect resizedFrame(const ui::Rect& start, int grabbed, ui::Point delta) {
    const auto clampWidth = [](double w) {
        return std::min(std::max(w, minWindowWidth), maxWindowWidth);
    };
    const auto clampHeight = [](double h) {
        return std::min(std::max(h, minWindowHeight), maxWindowHeight);
    };
    ui::Rect r = start;
    if (grabbed & sides::right) r.width = clampWidth(start.width + delta.x);
    if (grabbed & sides::left) {
        r.width = clampWidth(start.width - delta.x);
        // The right edge stays put: from width 552, delta.x = −100 gives 652 with x moving 100
        // left; delta.x = +200 gives 352, clamped to 452, so x moves only 100 right.
        r.x = start.x + start.width - r.width;
    }
    // y down: the bottom edge follows the pointer downwards, the top edge upwards.
    if (grabbed & sides::bottom) r.height = clampHeight(start.height + delta.y);
    if (grabbed & sides::top) {
        r.height = clampHeight(start.height - delta.y);
        // As with the left edge, the bottom edge stays put even when the height is clamped.
        r.y = start.y + start.height - r.height;
    }
    return r;
}

} // namespace vvx::voicecheck
