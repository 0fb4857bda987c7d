#pragma once
// Writes PNG images in the plainest form: 8-bit RGBA, no interlacing, unfiltered rows, and a
// zlib stream of stored deflate blocks, with correct chunk CRCs and Adler-32. The pieces are
// exposed so that tests can assemble variants.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vvx::tools {

// One chunk: length, type, data, CRC over type and data.
std::vector<std::uint8_t> pngChunk(std::string_view type, std::span<const std::uint8_t> data);
// A zlib stream of stored deflate blocks of at most blockSize (1 to 65,535) bytes each.
std::vector<std::uint8_t> zlibStored(std::span<const std::uint8_t> raw,
                                     std::size_t blockSize = 65535);
// A whole image from width x height RGBA pixels (row after row), its zlib stream split over
// IDAT chunks of at most idatSize bytes. Throws std::invalid_argument when the pixels do not
// fill the image.
std::vector<std::uint8_t> rgbaPng(std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> pixels,
                                  std::size_t idatSize = 1 << 20);

} // namespace vvx::tools
