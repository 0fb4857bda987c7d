#pragma once
// Stand-in parameters of the model path, made here because none are shipped yet. They are NOT
// trained: the mel bank is the standard one (80 bands over 0–8 kHz, Slaney scale and area
// normalisation), every network weight is drawn from a fixed seed with a fan-in scale, so that
// the path runs with sensible magnitudes but reshapes nothing on purpose.

#include "engine/assets/ArrayFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vvx::tools {

struct VoiceDesign {
    int encoderWidth = 96; // D
    int encoderHeads = 4;
    int encoderBlocks = 2;
    int encoderHidden = 384;
    int tableRows = 512;    // encoder frames, i.e. about 10 s of audio
    int channels = 96;      // C
    int blocks = 6;         // B
    int cycle = 3;          // dilations 1, 2, 4, 1, 2, 4
    int variants = 4;       // "z0" … "z3"
    int variantLength = 16; // Dz
    int ahead = 2;          // frames of look-ahead shift
    float boundA = 0.8f;
    float boundB = 0.5f;
    std::uint64_t seed = 0x5EEDB0C5A11CE5EDULL;
};

// [80, 201], row-major: one row per mel band.
std::vector<float> standardMelBank();

// The array file "a": the mel bank under "f".
engine::ArrayFile makeMelBankFile();
// The voice model's array file: encoder, network and variant arrays, and its scrambled
// description under "m".
engine::ArrayFile makeStandInVoiceModel(const VoiceDesign& design = {});

struct WindowOutputs {
    int type = 65552; // 16-bit float
    bool binsContiguous = false;
    std::int64_t batch = 1;
};
// The window model's description ("c") for a window of `frames` frames.
std::string windowModelDescription(const VoiceDesign& design, std::int64_t frames,
                                   const WindowOutputs& outputs = {});

} // namespace vvx::tools
