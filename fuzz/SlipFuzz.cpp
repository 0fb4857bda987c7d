// Fuzzes the ROM loader's SLIP framing: whatever arrives, packets stay within the limit and
// re-encoding a packet decodes to the same packet.
#include "app/accessory/RomLoaderProtocol.h"
#include "app/accessory/Slip.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vvx::accessory;
    SlipDecoder decoder(RomLoader::kMaxPacket);
    for (std::size_t i = 0; i < size; ++i) {
        auto packet = decoder.push(data[i]);
        if (!packet) continue;
        if (packet->empty() || packet->size() > RomLoader::kMaxPacket) __builtin_trap();
        SlipDecoder again(RomLoader::kMaxPacket);
        std::optional<std::vector<std::uint8_t>> echoed;
        for (std::uint8_t b : slipEncode(*packet))
            if (auto p = again.push(b)) echoed = std::move(p);
        if (!echoed || *echoed != *packet) __builtin_trap();
    }
    return 0;
}
