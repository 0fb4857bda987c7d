// Fuzzes the carrier image reader.
#include "engine/assets/SealedContainer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto payload = vvx::engine::SceneAsset::imagePayload({data, size});
        if (payload.size() > size) __builtin_trap(); // stored blocks never grow
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
