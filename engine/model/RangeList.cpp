/*
 * Parses range lists by splitting on commas and then on '>', trimming each part and keeping only
 * parts that read wholly as integers; each item must yield exactly two ordered numbers.
 */
#include "engine/model/RangeList.h"

#include <charconv>

namespace vvx::engine::model {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> integer(std::string_view s) {
    // from_chars accepts a leading '-' but not '+', so one '+' is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Refuses an empty part, an out-of-range value and trailing text such as "12a".
    if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The pieces of text between separators.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

} // namespace

std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> rangeList(std::string_view text) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (std::string_view item : split(text, ',')) {
        // A whitespace-only item is not empty: it leaves no integers and so refuses the whole
        // list.
        if (item.empty()) continue;
        std::vector<std::int64_t> numbers;
        for (std::string_view part : split(item, '>'))
            if (const auto value = integer(trimmed(part))) numbers.push_back(*value);
        // Example: "10>20" gives (10, 20) and "7>7" is kept; "20>10" and "5" refuse the list.
        if (numbers.size() != 2 || numbers[0] > numbers[1]) return std::nullopt;
        ranges.emplace_back(numbers[0], numbers[1]);
    }
    return ranges;
}

} // namespace vvx::engine::model
