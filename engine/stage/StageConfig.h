#pragma once
// The reshaping stage's configuration: one dilation per network layer and the lookahead, kept
// in the parameter file's metadata entry "m" as a scrambled JSON object {"d": [...], "l": n}.
//
// Scrambled form: the JSON text's bytes, each XORed with the top byte of the SplitMix64 output
// for kConfigKey + (i + 1)·gamma (i the byte's position from 0), written as lowercase hex, two
// digits per byte. It keeps the configuration out of plain sight in the shipped file; it is
// not a seal (the container around the file is).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vvx::engine {

inline constexpr std::uint64_t kConfigKey = 0x7E11A5C0F16D3A9BULL;

struct StageConfig {
    std::vector<int> dilations; // one per layer, each >= 1
    int lookahead = 0;          // frames analysed ahead of the one resynthesised, >= 0

    // From the metadata: "bad data" when "m" is absent, does not restore, or is not an object
    // with "d" an array of integers >= 1 and "l" an integer >= 0 (integers that fit an int).
    // Text that is not JSON fails with the JSON reader's own error.
    static StageConfig
    fromMetadata(const std::map<std::string, std::string, std::less<>>& metadata);
};

std::string scrambleStageConfig(std::string_view json);
// Fails with "bad data" unless the text is an even number of hex digits.
std::string restoreStageConfig(std::string_view scrambled);

} // namespace vvx::engine
