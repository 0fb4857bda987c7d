// The carrier image: a PNG reader for exactly the form the container travels in, 8-bit RGBA
// without interlacing, its zlib stream made of stored deflate blocks and every row unfiltered.
// Chunk CRCs, NLEN and the Adler-32 trailer are not checked: the container is sealed, so
// damage shows up when it unseals.

#include "engine/assets/SealedContainer.h"

#include "engine/assets/ByteOrder.h"

#include <cstring>
#include <limits>

namespace vvx::engine {

namespace {

[[noreturn]] void badData() {
    throw EngineError("bad data");
}

} // namespace

std::vector<std::uint8_t> SceneAsset::imagePayload(std::span<const std::uint8_t> png) {
    const std::uint64_t size = png.size();
    const std::uint8_t* bytes = png.data();
    if (size < 34 || bytes[0] != 0x89 || bytes[1] != 'P') badData();

    std::vector<std::uint8_t> compressed;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (std::uint64_t at = 8; size - at >= 12;) {
        const std::uint64_t length = readBig32(bytes + at);
        if (size - at - 12 < length) badData(); // data and CRC must fit
        const std::uint8_t* type = bytes + at + 4;
        const std::uint8_t* chunk = bytes + at + 8;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), chunk, chunk + length);
        } else if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || chunk[8] != 8 || chunk[9] != 6 || chunk[12] != 0) badData();
            width = readBig32(chunk);
            height = readBig32(chunk + 4);
        }
        at += 12 + length;
    }
    if (width == 0 || compressed.size() < 3) badData();
    // Both are below 2^32, so the stride fits; the image size must fit in a signed 64-bit
    // integer. Nothing is reserved before the data has shown itself large enough.
    const std::uint64_t stride = width * 4 + 1;
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (height != 0 && stride > largest / height) badData();
    const std::uint64_t needed = stride * height;

    std::vector<std::uint8_t> filtered;
    for (std::uint64_t at = 2;;) {
        if (compressed.size() - at < 5) badData();
        const std::uint8_t header = compressed[at];
        if ((header & 0x06) != 0) badData();
        const std::uint64_t length = readLittle16(compressed.data() + at + 1);
        if (compressed.size() - at - 5 < length) badData();
        const auto* data = compressed.data() + at + 5;
        filtered.insert(filtered.end(), data, data + length);
        at += 5 + length;
        if ((header & 0x01) != 0) break;
    }
    if (filtered.size() < needed) badData();

    std::vector<std::uint8_t> payload;
    payload.reserve(width * 4 * height);
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint8_t* line = filtered.data() + row * stride;
        if (line[0] != 0) badData();
        payload.insert(payload.end(), line + 1, line + stride);
    }
    return payload;
}

} // namespace vvx::engine
