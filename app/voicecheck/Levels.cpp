/*
 * Measures loudness in dBFS, both for any run of samples and for each 20 ms block of a chunk's
 * newest half second.
 */
#include "app/voicecheck/Levels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vvx::voicecheck {

float meanDbfs(std::span<const float> samples) noexcept {
    float sum = 0.0f;
    for (const float x : samples)
        sum += x * x;
    const float count = static_cast<float>(std::max<std::size_t>(samples.size(), 1));
    return 10.0f * std::log10(sum / count + 1e-18f);
}

std::vector<float> blockLevels(std::span<const float> chunk) {
    const std::size_t size = chunk.size();
    const std::size_t span = levelSpan;
    const std::size_t block = levelBlock;
    std::vector<float> levels;
    // Starts 8,000 samples before the end and drops a trailing partial block; for example, 9,000
    // samples start at 1,000 and give 25 blocks.
    for (std::size_t start = size > span ? size - span : 0; start + block <= size; start += block)
        levels.push_back(meanDbfs(chunk.subspan(start, block)));
    return levels;
}

} // namespace vvx::voicecheck
