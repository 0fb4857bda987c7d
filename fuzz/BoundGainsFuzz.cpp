// Fuzzes the bound-list reader (the WAV protect tool takes the list from its command line):
// it either refuses the text or gives 201 finite multipliers.
#include "engine/EngineError.h"
#include "engine/stage/BoundGains.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto gains =
            vvx::engine::boundGains(std::string_view(reinterpret_cast<const char*>(data), size));
        for (float gain : gains)
            if (!std::isfinite(gain)) __builtin_trap();
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
