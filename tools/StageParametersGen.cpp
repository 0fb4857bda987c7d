// Writes the untrained stand-in of the reshaping stage's parameter file "t" (safetensors): the
// baseline that trained parameters are measured against, and the file the tests build stages
// from. The application ships the trained file instead (resources/accessory/t.safetensors).
//
// These values are designed (64 triangular mel bands over the 201 bins, smooth cosine shapes
// over the bins) or drawn from a fixed seed (the network's weights, kept small), so that the
// stage is stable, audibly reshapes speech and leaves pauses alone.
//
//   vvx_stage_parameters OUTPUT

#include "tools/StandInStageParameters.h"
#include "tools/lib/SafetensorsWriter.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vvx_stage_parameters OUTPUT\n";
        return 2;
    }
    try {
        const vvx::engine::ArrayFile parameters = vvx::tools::makeStandInStageParameters();
        vvx::tools::SafetensorsWriter writer;
        for (const auto& [name, tensor] : parameters.arrays())
            writer.add(name, tensor.shape, tensor.values);
        for (const auto& [key, value] : parameters.metadata())
            writer.setMetadata(key, value);
        writer.write(argv[1]);
    } catch (const std::exception& error) {
        std::cerr << "vvx_stage_parameters: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
