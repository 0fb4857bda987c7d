/*
 * Reads and writes the six-field description of the voice model. read finds the scrambled text
 * under "m", unscrambles it and passes it to fromJson, which checks the types and limits; toJson
 * writes the fields back in a fixed order. Every failure along read's path (a missing entry, bad
 * hex, malformed JSON or values out of range) surfaces as the same "model info missing" error.
 */
#include "engine/model/VoiceInfo.h"

#include "engine/EngineError.h"
#include "engine/model/Tags.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vvx::engine::model {

namespace {

// With blocks present, the largest exponent used is min(b, c) − 1, because block i uses exponent i
// mod c; for example, b = 40 and c = 32 give 31, which is rejected.
constexpr std::int64_t kLargestDilationExponent = 30;

// j.at throws for an absent key; that nlohmann exception derives from std::exception, so
// fromJson's catch reports it as "model info missing".
std::int64_t integer(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number_integer()) throw EngineError("model info missing");
    return v.get<std::int64_t>();
}

float number(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number()) throw EngineError("model info missing");
    return v.get<float>();
}

} // namespace

std::string VoiceInfo::toJson() const {
    // nlohmann sorts object keys; the description keeps its own order.
    std::string text = "{";
    // A comma goes before every field after the first; the first field is recognised because text
    // then holds only the opening brace.
    const auto field = [&text](const char* key, const std::string& value) {
        text += text.size() > 1 ? ",\"" : "\"";
        text += key;
        text += "\":";
        text += value;
    };
    field("b", std::to_string(b));
    field("c", std::to_string(c));
    field("l", std::to_string(l));
    field("h", std::to_string(h));
    // The floats go through nlohmann's dump so they are written as JSON numbers, while the
    // integers use to_string.
    field("g", nlohmann::json(g).dump());
    field("p", nlohmann::json(p).dump());
    return text + "}";
}

VoiceInfo VoiceInfo::fromJson(const std::string& text) {
    VoiceInfo info;
    try {
        const auto j = nlohmann::json::parse(text);
        info = VoiceInfo{integer(j, "b"), integer(j, "c"), integer(j, "l"),
                         integer(j, "h"), number(j, "g"),  number(j, "p")};
    } catch (const std::exception&) {
        throw EngineError("model info missing");
    }
    // A model with no blocks skips the cycle checks, so c may then hold any value.
    if (info.b < 0 || (info.b > 0 && info.c < 1) ||
        (info.b > 0 && std::min(info.b, info.c) - 1 > kLargestDilationExponent))
        throw EngineError("model info missing");
    return info;
}

VoiceInfo VoiceInfo::read(const std::map<std::string, std::string, std::less<>>& metadata) {
    const auto found = metadata.find("m");
    if (found == metadata.end()) throw EngineError("model info missing");
    std::string text;
    try {
        text = Tags::unscramble(found->second);
    } catch (const EngineError&) {
        throw EngineError("model info missing");
    }
    return fromJson(text);
}

} // namespace vvx::engine::model
