/*
 * Persists window frames as four space-separated integers in the settings store and decides where
 * a window opens. storedFrame rejects any text that is not exactly four numbers with a positive
 * width and height. placeWindow keeps a stored origin only when its title strip lies on some
 * screen, and otherwise centres the window on the first screen.
 */
#include "app/shell/WindowFrame.h"

#include <algorithm>
#include <sstream>

namespace vvx::shell {
namespace {

// Half-open bounds: a point at x + width or y + height lies just outside the screen.
bool contains(const WindowFrame& screen, int x, int y) {
    return x >= screen.x && y >= screen.y && x < screen.x + screen.width &&
           y < screen.y + screen.height;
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
    // Trailing text voids the whole value: for "10 20 800 600 1" reading rest succeeds, so nullopt
    // is returned.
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
        // Tests the window's horizontal middle at the top row and at the strip's last row (y +
        // 39). The stored size is ignored in favour of the requested width and height.
        const int midX = stored->x + width / 2;
        for (const auto& screen : screens)
            if (contains(screen, midX, stored->y) && contains(screen, midX, stored->y + strip - 1))
                return WindowFrame{stored->x, stored->y, width, height};
    }
    const auto& first = screens.front();
    return WindowFrame{first.x + (first.width - width) / 2, first.y + (first.height - height) / 2,
                       width, height};
}

} // namespace vvx::shell
