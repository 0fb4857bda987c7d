// Fuzzes the firmware image parser: length prefix, JSON manifest, region layout and inflation.
#include "app/accessory/FirmwareImage.h"
#include "app/accessory/StickFlashFailure.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vvx::accessory::StickFlasher;
    // A refused image throws Failure or a JSON exception; both are expected outcomes, and any
    // other exception reaches the fuzzer.
    try {
        Image image = Image::parse({data, size});
        // Every region the parser keeps must lie within the payload and within the stick's flash
        // size; anything else traps.
        for (const auto& r : image.manifest.regions)
            if (r.start + r.length > static_cast<std::int64_t>(image.payload.size()) ||
                r.offset + r.size > kStickFlashSize)
                __builtin_trap();
    } catch (const Failure&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
