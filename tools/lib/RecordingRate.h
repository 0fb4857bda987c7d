#pragma once
// The rates a recording is made at, from old voice files to the fastest converters. A header
// outside them is damaged or made up, and at the extremes a small file resamples to gigabytes.

#include <cstdint>
#include <optional>
#include <string>

namespace vvx::tools {

constexpr std::int64_t kLowestRate = 4000;
constexpr std::int64_t kHighestRate = 768000;

// What is wrong with an input at this rate, or none.
inline std::optional<std::string> unrecordedRate(std::int64_t rate) {
    if (rate >= kLowestRate && rate <= kHighestRate) return std::nullopt;
    return "the input's sample rate is " + std::to_string(rate) + " Hz; recordings are " +
           std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz";
}

} // namespace vvx::tools
