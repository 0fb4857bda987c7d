// Fuzzes the safetensors reader behind ArrayFile.
#include "engine/assets/ArrayFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto file = vvx::engine::ArrayFile::parse({data, size});
        std::size_t values = 0;
        for (const auto& [name, tensor] : file.arrays())
            values += tensor.values.size();
        if (values > size / 2) __builtin_trap(); // every value takes at least two bytes
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
