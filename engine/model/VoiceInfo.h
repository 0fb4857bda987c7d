#pragma once
// The voice model's description, stored scrambled in its array file's metadata under "m".

#include <cstdint>
#include <map>
#include <string>

namespace vvx::engine::model {

struct VoiceInfo {
    std::int64_t b = 0; // residual blocks
    std::int64_t c = 1; // dilation cycle: block i has dilation 2^(i mod c)
    std::int64_t l = 0; // look-ahead shift in frames
    std::int64_t h = 1; // encoder heads
    float g = 1.0f;     // scale of the first output
    float p = 1.0f;     // scale of the second output

    // JSON with the six keys in this order; other keys are ignored when reading.
    std::string toJson() const;
    // EngineError "model info missing" when a key is absent or of the wrong type, or the
    // values leave the model's limits (negative block count, a cycle below 1 with blocks, a
    // dilation beyond 2^30 frames).
    static VoiceInfo fromJson(const std::string& text);
    // The description under "m", unscrambled; "model info missing" when absent or invalid.
    static VoiceInfo read(const std::map<std::string, std::string, std::less<>>& metadata);
};

} // namespace vvx::engine::model
