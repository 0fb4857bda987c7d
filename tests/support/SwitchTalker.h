#pragma once
// The microphone of the lock-switch measurements: speech over a faint noise floor at 48 kHz,
// never exactly zero, so that any run of digital silence a recorder hears comes from a switch,
// not from the talker.

#include "engine/io/StreamResampler.h"
#include "engine/stage/Random.h"
#include "tools/lib/Speech.h"

#include <cstdint>
#include <vector>

namespace vvx::testing {

inline std::vector<float> switchTalker() {
    auto at16k = tools::speak("en", "Please send the quarterly figures before Friday, and call "
                                    "me back about the recovery tests");
    at16k.resize(at16k.size() + 4000);
    std::uint64_t seed = 5;
    const auto floor = engine::gaussianNoise(static_cast<std::int64_t>(at16k.size()), seed);
    for (std::size_t i = 0; i < at16k.size(); ++i)
        at16k[i] = 0.6f * at16k[i] + 0.003f * floor[i];
    engine::StreamResampler up(16000, 48000);
    return up.process(at16k);
}

} // namespace vvx::testing
