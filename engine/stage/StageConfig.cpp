/*
 * Turns the stage configuration to and from its hex form and reads it out of the parameter
 * metadata. Each byte is XORed with a key byte that depends only on its position, so restoring
 * repeats the scramble's XOR. fromMetadata restores the entry, parses the JSON, and validates
 * every integer before building the config.
 */
#include "engine/stage/StageConfig.h"

#include "engine/EngineError.h"
#include "engine/stage/Random.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vvx::engine {

namespace {

// Depends only on the byte's position, not its value, so both directions use the same sequence.
std::uint8_t keyByte(std::size_t i) {
    return static_cast<std::uint8_t>(splitMixInteger(kConfigKey + (i + 1) * kGoldenGamma) >> 56);
}

// Accepts both cases of hex digit, although scrambling only writes lowercase. Any other character
// gives -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An integer of the JSON text that fits an int and is at least `least`.
bool readInt(const nlohmann::json& value, int least, int& out) {
    // Rejects floats, strings, booleans and null, including whole-valued floats such as 3.0.
    if (!value.is_number_integer()) return false;
    // Unsigned JSON integers beyond the signed range would wrap when read as signed.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return false;
    const auto v = value.get<std::int64_t>();
    // Enforces the lower bound: "l" must be at least 0 and each dilation at least 1, so a dilation
    // of 0 fails.
    if (v < least || v > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// The output is always exactly twice the input's length, two lowercase digits per byte.
std::string scrambleStageConfig(std::string_view json) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size() * 2);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte =
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(json[i]) ^ keyByte(i));
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

std::string restoreStageConfig(std::string_view scrambled) {
    // An odd length cannot form whole bytes, so it is rejected before any decoding.
    if (scrambled.size() % 2 != 0) throw EngineError("bad data");
    std::string out(scrambled.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(scrambled[2 * i]);
        const int low = hexDigit(scrambled[2 * i + 1]);
        if (high < 0 || low < 0) throw EngineError("bad data");
        // Rebuilds the byte as high·16 + low and removes the key byte for this position.
        out[i] = static_cast<char>(static_cast<std::uint8_t>(high << 4 | low) ^ keyByte(i));
    }
    return out;
}

StageConfig
StageConfig::fromMetadata(const std::map<std::string, std::string, std::less<>>& metadata) {
    const auto entry = metadata.find("m");
    if (entry == metadata.end()) throw EngineError("bad data");
    const nlohmann::json json = nlohmann::json::parse(restoreStageConfig(entry->second));
    // Extra keys are ignored. An empty "d" array passes and yields no dilations.
    if (!json.is_object() || !json.contains("d") || !json.contains("l") || !json["d"].is_array())
        throw EngineError("bad data");
    StageConfig config;
    if (!readInt(json["l"], 0, config.lookahead)) throw EngineError("bad data");
    for (const auto& value : json["d"]) {
        int dilation = 0;
        if (!readInt(value, 1, dilation)) throw EngineError("bad data");
        config.dilations.push_back(dilation);
    }
    return config;
}

} // namespace vvx::engine
