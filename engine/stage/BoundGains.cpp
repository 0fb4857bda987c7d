#include "engine/stage/BoundGains.h"

#include "engine/EngineError.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vvx::engine {

namespace {

// Byte length of the space separator (or tab) that `s` starts with, 0 if none. Line breaks are
// not spaces here: a bound list is one line.
std::size_t leadingSpace(std::string_view s) {
    static constexpr std::string_view kSpaces[] = {
        " ",      "\t",     "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
    };
    for (std::string_view space : kSpaces)
        if (s.starts_with(space)) return space.size();
    return 0;
}

std::size_t trailingSpace(std::string_view s) {
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
        if (leadingSpace(s.substr(s.size() - n)) == n) return n;
    return 0;
}

std::string_view strip(std::string_view s) {
    while (std::size_t n = leadingSpace(s))
        s.remove_prefix(n);
    while (std::size_t n = trailingSpace(s))
        s.remove_suffix(n);
    return s;
}

// strtof in the POSIX locale, the whole part consumed. NaN and infinities (also from overflow)
// are not numbers a bound can use: they would reach the output as NaN.
std::optional<float> readNumber(std::string_view part) {
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtof would skip leading line breaks and other white space that strip() keeps.
    if (part.empty() || std::isspace(static_cast<unsigned char>(part.front())) || !posix)
        return std::nullopt;
    const std::string text(part);
    char* end = nullptr;
    const float value = strtof_l(text.c_str(), &end, posix);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const std::size_t at = std::min(text.find(separator), text.size());
        if (at > 0) pieces.push_back(text.substr(0, at));
        text.remove_prefix(std::min(at + 1, text.size()));
    }
    return pieces;
}

} // namespace

std::array<float, kBins> boundGains(std::string_view text) {
    std::vector<std::pair<float, float>> bounds;
    for (std::string_view piece : split(text, ',')) {
        std::vector<float> numbers;
        for (std::string_view part : split(piece, ':'))
            if (const auto number = readNumber(strip(part))) numbers.push_back(*number);
        if (numbers.size() != 2 || std::abs(numbers[1]) > kMaxBoundMultiplier)
            throw EngineError("bad bound shape " + std::string(text) + " (want hz:mult,...)");
        bounds.emplace_back(numbers[0], numbers[1]);
    }
    std::stable_sort(bounds.begin(), bounds.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::array<float, kBins> gains;
    for (int k = 0; k < kBins; ++k) {
        const float hz = static_cast<float>(k * 16000) / 400.0f;
        gains[static_cast<std::size_t>(k)] = 1.0f;
        for (auto it = bounds.rbegin(); it != bounds.rend(); ++it)
            if (it->first <= hz) {
                gains[static_cast<std::size_t>(k)] = it->second;
                break;
            }
    }
    return gains;
}

} // namespace vvx::engine
