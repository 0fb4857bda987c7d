// Writes "audio-model.dat", the audio-profile network's model file, sealed under the name
// "audio-model.dat" with the asset container's scheme, keyed by the same key source (the
// scene file that is the first entry of accessory.usdz).
//
// STAND-IN: the weights are seeded random values, not a trained network. They have the exact
// layout and ranges the engine checks, so everything that loads and runs the model is real.
//
//   vvx_audio_model OUTPUT --key-source SCENE_FILE

#include "engine/assets/SealedContainer.h"
#include "engine/profile/AudioProfileNetwork.h"
#include "engine/stage/Random.h"
#include "tools/lib/FileWriting.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string_view>

namespace {

constexpr std::size_t weightCount = (vvx::engine::AudioProfileNetwork::modelBytes - 16) / 4;

std::vector<std::uint8_t> plainModel() {
    using vvx::engine::AudioProfileNetwork;
    std::vector<std::uint8_t> bytes(AudioProfileNetwork::modelBytes);
    const std::uint32_t header[4] = {AudioProfileNetwork::magic, AudioProfileNetwork::chunk,
                                     AudioProfileNetwork::hidden, 2};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t>(4 * i + b)] =
                static_cast<std::uint8_t>(header[i] >> (8 * b));
    std::uint64_t state = 0xA0D10;
    const auto weights = vvx::engine::gaussianNoise(static_cast<std::int64_t>(weightCount), state);
    for (std::size_t i = 0; i < weightCount; ++i) {
        const float w = 0.15f * weights[i];
        std::uint32_t bits;
        std::memcpy(&bits, &w, 4);
        for (int b = 0; b < 4; ++b)
            bytes[16 + 4 * i + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[2]) != "--key-source") {
        std::cerr << "usage: vvx_audio_model OUTPUT --key-source SCENE_FILE\n";
        return 2;
    }
    try {
        using vvx::engine::SceneAsset;
        const auto master = SceneAsset::deriveMaster(vvx::tools::readFile(argv[3]));
        vvx::tools::writeFile(argv[1], SceneAsset::seal(plainModel(), "audio-model.dat", master));
    } catch (const std::exception& error) {
        std::cerr << "vvx_audio_model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
