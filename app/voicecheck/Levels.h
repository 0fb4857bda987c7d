#pragma once
// Loudness of 16 kHz audio in dBFS: 10·log10(mean square + 1e-18), squares summed in float in
// sample order, so all-zero or empty audio reads -180 dBFS.

#include <span>
#include <vector>

namespace vvx::voicecheck {

inline constexpr int levelBlock = 320; // 20 ms
inline constexpr int levelSpan = 8000; // the newest half second of each tick's audio

float meanDbfs(std::span<const float> samples) noexcept;

// The levels of the whole 320-sample blocks among the newest 8,000 samples of chunk, oldest
// first: 25 for a chunk longer than 8,000 samples, floor(n / 320) from its start otherwise.
std::vector<float> blockLevels(std::span<const float> chunk);

} // namespace vvx::voicecheck
