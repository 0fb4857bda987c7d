#include "app/shell/WindowFrame.h"

#include <algorithm>
#include <sstream>

namespace vvx::shell {
namespace {

bool contains(const WindowFrame& screen, int x, int y) {
    return x >= screen.x && y >= screen.y && x < screen.x + screen.width &&
           y < screen.y + screen.height;
}

long long overlap(const WindowFrame& a, const WindowFrame& b) {
    const long long w =
        std::min(a.x + a.width, b.x + b.width) - static_cast<long long>(std::max(a.x, b.x));
    const long long h =
        std::min(a.y + a.height, b.y + b.height) - static_cast<long long>(std::max(a.y, b.y));
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

std::optional<WindowFrame> storedFrame(const platform::SettingsStore& settings,
                                       std::string_view key) {
    const auto text = settings.stringValue(key);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    WindowFrame frame;
    if (!(in >> frame.x >> frame.y >> frame.width >> frame.height)) return std::nullopt;
    std::string rest;
    if (in >> rest || frame.width <= 0 || frame.height <= 0) return std::nullopt;
    return frame;
}

void storeFrame(platform::SettingsStore& settings, std::string_view key, const WindowFrame& frame) {
    settings.set(key, std::to_string(frame.x) + " " + std::to_string(frame.y) + " " +
                          std::to_string(frame.width) + " " + std::to_string(frame.height));
}

std::optional<WindowFrame> placeWindow(const std::optional<WindowFrame>& stored, int width,
                                       int height, const std::vector<WindowFrame>& screens) {
    if (screens.empty()) return std::nullopt;
    if (stored) {
        constexpr int strip = 40;
        const int midX = stored->x + width / 2;
        for (const auto& screen : screens)
            if (contains(screen, midX, stored->y) && contains(screen, midX, stored->y + strip - 1))
                return WindowFrame{stored->x, stored->y, width, height};
    }
    const auto& first = screens.front();
    return WindowFrame{first.x + (first.width - width) / 2, first.y + (first.height - height) / 2,
                       width, height};
}

std::optional<WindowFrame> fitOnScreen(const WindowFrame& frame, const FrameMargins& margins,
                                       const std::vector<WindowFrame>& screens) {
    if (screens.empty()) return std::nullopt;
    const int extraWidth = margins.left + margins.right;
    const int extraHeight = margins.top + margins.bottom;
    const WindowFrame outer{frame.x, frame.y, frame.width + extraWidth, frame.height + extraHeight};
    const WindowFrame* screen = &screens.front();
    long long most = 0;
    for (const auto& candidate : screens)
        if (const long long area = overlap(outer, candidate); area > most) {
            most = area;
            screen = &candidate;
        }
    const int width = std::max(1, std::min(outer.width, screen->width) - extraWidth);
    const int height = std::max(1, std::min(outer.height, screen->height) - extraHeight);
    const auto clamp = [](int at, int size, int start, int length) {
        return std::max(start, std::min(at, start + length - size));
    };
    return WindowFrame{clamp(outer.x, width + extraWidth, screen->x, screen->width),
                       clamp(outer.y, height + extraHeight, screen->y, screen->height), width,
                       height};
}

} // namespace vvx::shell
