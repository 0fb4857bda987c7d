// Fuzzes the WAV reader's chunk walk and sample decoding.
#include "engine/EngineError.h"
#include "engine/formats/Wav.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto audio = vvx::engine::Wav::decode({data, size}, "fuzz input");
        if (audio.samples.size() > size) __builtin_trap(); // every frame takes at least one byte
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
