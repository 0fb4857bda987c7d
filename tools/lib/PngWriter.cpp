#include "tools/lib/PngWriter.h"

#include "tools/lib/Checksums.h"

#include <algorithm>
#include <stdexcept>

namespace vvx::tools {

namespace {

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(12 + data.size());
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    putBig32(out, crc32(std::span(out).subspan(4)));
    return out;
}

std::vector<std::uint8_t> zlibStored(std::span<const std::uint8_t> raw, std::size_t blockSize) {
    if (blockSize == 0 || blockSize > 65535) throw std::invalid_argument("bad stored block size");
    std::vector<std::uint8_t> out = {0x78, 0x01}; // deflate, 32 KiB window, no dictionary
    std::size_t done = 0;
    do {
        const std::size_t length = std::min(blockSize, raw.size() - done);
        const bool last = done + length == raw.size();
        out.push_back(last ? 0x01 : 0x00); // final bit, block type 0 (stored)
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(done),
                   raw.begin() + static_cast<std::ptrdiff_t>(done + length));
        done += length;
    } while (done < raw.size());
    putBig32(out, adler32(raw));
    return out;
}

std::vector<std::uint8_t> rgbaPng(std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> pixels, std::size_t idatSize) {
    const std::size_t rowSize = static_cast<std::size_t>(width) * 4;
    if (pixels.size() != rowSize * height)
        throw std::invalid_argument("pixels do not fill the image");
    if (idatSize == 0) throw std::invalid_argument("bad IDAT size");

    std::vector<std::uint8_t> filtered;
    filtered.reserve((rowSize + 1) * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        filtered.push_back(0); // filter type 0: none
        const auto line = pixels.subspan(row * rowSize, rowSize);
        filtered.insert(filtered.end(), line.begin(), line.end());
    }
    const auto stream = zlibStored(filtered);

    std::vector<std::uint8_t> header;
    putBig32(header, width);
    putBig32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // depth 8, RGBA, deflate, filters, no interlace

    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto append = [&out](const std::vector<std::uint8_t>& chunk) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    };
    append(pngChunk("IHDR", header));
    for (std::size_t done = 0; done < stream.size(); done += idatSize)
        append(pngChunk("IDAT",
                        std::span(stream).subspan(done, std::min(idatSize, stream.size() - done))));
    append(pngChunk("IEND", {}));
    return out;
}

} // namespace vvx::tools
