#pragma once
// Designed stand-in values for the reshaping stage's parameter file "t". They are NOT trained:
// mel bands and cosine shapes by design, network weights small and drawn from a fixed seed.
// They give a stable stage that audibly reshapes speech and, through the stage's gate, leaves
// pauses alone: fixed values for the tests and benchmarks, and the untrained baseline that the
// shipped, trained parameters are measured against.

#include "engine/assets/ArrayFile.h"

#include <cstdint>
#include <vector>

namespace vvx::tools {

struct StandInDesign {
    int hidden = 32;                        // H
    int basisRank = 8;                      // K
    std::vector<int> dilations{1, 2, 4, 8}; // frames
    int lookahead = 2;                      // L
    std::uint64_t seed = 0x5EED0F7A6E5705EDULL;
    float headScale = 2.0f;  // spread of the head's weights: how much speech moves the shape
    float shapeScale = 0.2f; // amplitude of the cosine shapes: how deep the change goes
};

engine::ArrayFile makeStandInStageParameters(const StandInDesign& design = {});

} // namespace vvx::tools
