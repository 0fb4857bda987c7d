// Writes the stick model's grain texture: a stand-in of seeded grey noise around mid-grey,
// opaque, as an RGBA PNG.
//
//   vvx_grain_noise OUTPUT [SIZE]      (SIZE x SIZE pixels, 128 when not given)

#include "engine/stage/Random.h"
#include "tools/lib/FileWriting.h"
#include "tools/lib/PngWriter.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vvx_grain_noise OUTPUT [SIZE]\n";
        return 2;
    }
    try {
        const auto size = static_cast<std::uint32_t>(argc == 3 ? std::stoul(argv[2]) : 128);
        std::vector<std::uint8_t> pixels;
        pixels.reserve(static_cast<std::size_t>(size) * size * 4);
        std::uint64_t state = 0x5EED;
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(size) * size; ++i) {
            state += vvx::engine::kGoldenGamma;
            const auto grey =
                static_cast<std::uint8_t>(96 + 64 * vvx::engine::splitMixUniform(state));
            pixels.insert(pixels.end(), {grey, grey, grey, 255});
        }
        vvx::tools::writeFile(argv[1], vvx::tools::rgbaPng(size, size, pixels));
    } catch (const std::exception& error) {
        std::cerr << "vvx_grain_noise: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
