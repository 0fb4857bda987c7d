/*
 * Turns a store's values into the text of one JSON object and back. Each value is encoded by its
 * kind, and bytes travel as a one-key {"hex": ...} object so they stay apart from strings.
 * Decoding walks the parsed tree with a depth count. Reading fails as a whole only when the text
 * is not a JSON object; a value that breaks a rule throws std::runtime_error inside decode, and
 * settingsFromJson catches that per key so only that key is dropped.
 */
#include "platform/settings/SettingsJson.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vvx::platform {
namespace {

using nlohmann::json;

// Each byte becomes two lowercase digits, high half first: {0x0f, 0xa0} gives "0fa0".
std::string toHex(const SettingBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xf]);
    }
    return text;
}

// Either case is accepted, so "0fA0" reads like "0fa0"; any other character throws, and
// settingsFromJson then drops the key.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("bad hex digit in bytes");
}

SettingBytes fromHex(const std::string& text) {
    // This is checked before the loop so that text[i + 1] always exists.
    if (text.size() % 2 != 0) throw std::runtime_error("odd number of hex digits in bytes");
    SettingBytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
    return bytes;
}

json encode(const SettingValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SettingBytes>) {
                // Bytes are wrapped in an object because a bare string would read back as a string
                // value.
                return json{{"hex", toHex(v)}};
            } else if constexpr (std::is_same_v<T, SettingArray>) {
                json list = json::array();
                for (const auto& item : v)
                    list.push_back(encode(item));
                return list;
            } else {
                // bool, int64_t, double and string each map to their own JSON kind.
                return json(v);
            }
        },
        value.value);
}

// depth is 1 for a key's own value and grows by one per list: a list at depth 32 is read and one
// at 33 throws, so at most 32 lists nest.
SettingValue decode(const json& j, int depth) {
    switch (j.type()) {
    case json::value_t::boolean:
        return j.get<bool>();
    case json::value_t::number_integer:
        return j.get<std::int64_t>();
    case json::value_t::number_unsigned:
        // The parser keeps non-negative integers as unsigned; any above INT64_MAX, such as
        // 9223372036854775808, is refused rather than wrapped to a negative number.
        if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw std::runtime_error("integer out of range");
        return static_cast<std::int64_t>(j.get<std::uint64_t>());
    case json::value_t::number_float:
        return j.get<double>();
    case json::value_t::string:
        return j.get<std::string>();
    case json::value_t::array: {
        if (depth > kMaxSettingDepth) throw std::runtime_error("lists nested too deep");
        SettingArray list;
        for (const auto& item : j)
            list.push_back(decode(item, depth + 1));
        return list;
    }
    case json::value_t::object:
        // Only an object whose single member is the string "hex" counts as bytes; {"hex": "ff",
        // "x": 1} throws.
        if (j.size() == 1 && j.contains("hex") && j["hex"].is_string())
            return fromHex(j["hex"].get<std::string>());
        throw std::runtime_error("unknown object value");
    // null lands here, among other kinds.
    default:
        throw std::runtime_error("value of an unknown kind");
    }
}

} // namespace

std::string settingsToJson(const SettingsStore::Values& values) {
    json root = json::object();
    for (const auto& [key, value] : values)
        root[key] = encode(value);
    // The map is ordered, so keys come out sorted, indented by two spaces, with a final newline.
    return root.dump(2) + "\n";
}

DecodedSettings settingsFromJson(const std::string& text) {
    // The parser itself keeps its nesting on the heap, and so does freeing what it built.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) throw std::runtime_error("not JSON");
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    DecodedSettings decoded;
    for (const auto& [key, value] : root.items()) {
        // The try is per key, so one bad value drops only its own key and records it with its
        // reason.
        try {
            decoded.values.emplace(key, decode(value, 1));
        } catch (const std::runtime_error& error) {
            decoded.dropped.push_back("\"" + key + "\": " + error.what());
        }
    }
    return decoded;
}

} // namespace vvx::platform
