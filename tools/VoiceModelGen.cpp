// Writes the model path's parameter files into a folder, which the build seals into
// accessory.usdz:
//
//   a.safetensors  the mel bank ("f", 80 × 201)
//   b.safetensors  the voice model: encoder, network, variants, scrambled description
//   c.json         the window model's description (a window of 560 frames, enough for a
//                  round with the default 5 s of model context)
//   d.safetensors  the window model's weights
//
// STAND-IN: the mel bank is the standard one; every network weight is UNTRAINED, drawn from a
// fixed seed (see tools/StandInVoiceModel.h). Trained files replace these later.
//
//   vvx_voice_model OUTPUT_DIR

#include "tools/StandInVoiceModel.h"
#include "tools/lib/FileWriting.h"
#include "tools/lib/SafetensorsWriter.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace {

void writeArrays(const vvx::engine::ArrayFile& file, const std::filesystem::path& path,
                 vvx::tools::StoredType type) {
    vvx::tools::SafetensorsWriter writer;
    for (const auto& [name, tensor] : file.arrays())
        writer.add(name, tensor.shape, tensor.values, type);
    for (const auto& [key, value] : file.metadata())
        writer.setMetadata(key, value);
    writer.write(path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vvx_voice_model OUTPUT_DIR\n";
        return 2;
    }
    try {
        using namespace vvx::tools;
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        writeArrays(makeMelBankFile(), dir / "a.safetensors", StoredType::f32);
        const VoiceDesign design;
        const vvx::engine::ArrayFile model = makeStandInVoiceModel(design);
        // Half precision halves the resource; the engine widens every array on reading.
        writeArrays(model, dir / "b.safetensors", StoredType::f16);
        writeArrays(model, dir / "d.safetensors", StoredType::f16);
        const std::string description = windowModelDescription(design, 560);
        writeFile(dir / "c.json",
                  std::vector<std::uint8_t>(description.begin(), description.end()));
    } catch (const std::exception& error) {
        std::cerr << "vvx_voice_model: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
