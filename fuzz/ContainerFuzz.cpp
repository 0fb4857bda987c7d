// Fuzzes the container. The first byte picks the form of the input:
//   0: the input is the container's bytes (the sealing rejects almost everything);
//   1: a 16-bit little-endian length L, L bytes of index text sealed here under the key, then
//      the entry area, so that the index's parsing and bounds are reached.
// Every entry that the index keeps is then read.
#include "engine/assets/SealedContainer.h"

#include <cstddef>
#include <cstdint>

namespace {

const std::vector<std::uint8_t> kKeySource = {'#', 'u', 's', 'd', 'a', ' ', '1', '.', '0'};

std::vector<std::uint8_t> containerOf(std::span<const std::uint8_t> input) {
    using vvx::engine::SceneAsset;
    if (input.size() < 2) return {};
    const std::size_t length = std::min<std::size_t>(input[0] | input[1] << 8, input.size() - 2);
    static const auto master = SceneAsset::deriveMaster(kKeySource);
    const auto index = SceneAsset::seal(input.subspan(2, length), "index", master);
    const auto area = input.subspan(2 + length);
    std::vector<std::uint8_t> out(4 + index.size() + area.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(index.size() >> (8 * i));
    std::copy(area.begin(), area.end(), std::copy(index.begin(), index.end(), out.begin() + 4));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vvx::engine::SceneAsset;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    auto container =
        data[0] == 1 ? containerOf(input) : std::vector<std::uint8_t>(input.begin(), input.end());
    const std::size_t containerSize = container.size();
    try {
        const SceneAsset asset(std::move(container), kKeySource);
        for (const auto& name : asset.names()) {
            if (!asset.contains(name)) __builtin_trap();
            try {
                if (asset.entry(name).size() > containerSize) __builtin_trap();
            } catch (const vvx::engine::EngineError&) {
            }
        }
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
