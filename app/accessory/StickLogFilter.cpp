/*
 * Decides which stick log lines go to the system log: a line needs both a source tag and a topic
 * word, and then has its colour sequences stripped and its ends trimmed.
 */
#include "app/accessory/StickLogFilter.h"

#include "platform/Log.h"

#include <array>

namespace vvx::accessory {

namespace {

bool containsAny(std::string_view line, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (line.find(w) != std::string_view::npos) return true;
    return false;
}

// Removes every ESC [ (digits and semicolons) m.
std::string withoutColours(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            std::size_t j = i + 2;
            // Only digits and semicolons may follow ESC [; if no 'm' closes them, as with ESC [31
            // at the end of a line, the bytes are copied unchanged.
            while (j < line.size() && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';'))
                ++j;
            if (j < line.size() && line[j] == 'm') {
                i = j + 1;
                continue;
            }
        }
        out.push_back(line[i++]);
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = s.find_first_not_of(space);
    // An all-whitespace line gives an empty view.
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

} // namespace

std::optional<std::string> relayedStickLine(std::string_view line) {
    if (!containsAny(line, {"vvx:", "secure:"})) return std::nullopt;
    if (!containsAny(line, {"button", "pair", "reset", "Mac connected"})) return std::nullopt;
    std::string clean = withoutColours(line);
    // trimmed returns a view into clean, so it is copied into a string before clean goes out of
    // scope.
    return std::string(trimmed(clean));
}

void logStickLine(std::string_view line) {
    if (auto relayed = relayedStickLine(line)) platform::logLine("Veilvox: stick: " + *relayed);
}

} // namespace vvx::accessory
