// Fuzzes the stored-ZIP reader: the first entry, and a named one.
#include "engine/assets/SealedContainer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> archive(data, size);
    for (const std::optional<std::string_view> name :
         {std::optional<std::string_view>(),
          std::optional<std::string_view>("textures/grain-noise.png")}) {
        try {
            const auto entry = vvx::engine::SceneAsset::archiveEntry(name, archive);
            if (entry.size() > size) __builtin_trap(); // an entry lies within its archive
        } catch (const vvx::engine::EngineError&) {
        }
    }
    return 0;
}
