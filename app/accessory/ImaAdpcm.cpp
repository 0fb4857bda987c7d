/*
 * Holds the IMA ADPCM state shared by encoder and decoder. apply updates the predictor and step
 * index from one 4-bit code. encode runs the same apply after choosing each code, so its state
 * tracks exactly what a decoder starting from the same state reconstructs. Codes pack two per
 * byte, low nibble first.
 */
#include "app/accessory/ImaAdpcm.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace vvx::accessory {

namespace {

constexpr std::array<int, 89> kStepTable{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<int, 16> kIndexTable{-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

} // namespace

void ADPCMState::apply(std::uint8_t code) {
    int step = kStepTable[index];
    // diff is rebuilt as step/8 plus the magnitude bits; at index 0 (step 7), code 4 adds 7 and
    // code 12 subtracts 7.
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    int p = (code & 8) ? predictor - diff : predictor + diff;
    predictor = static_cast<std::int16_t>(std::clamp(p, -32768, 32767));
    // Magnitudes 4 to 7 raise the index by 2 to 8, and smaller ones lower it by one; the sign bit
    // has no effect on this.
    index = static_cast<std::uint8_t>(std::clamp(index + kIndexTable[code], 0, int{kMaxIndex}));
}

void ADPCMState::encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        int step = kStepTable[index];
        int diff = samples[i] - predictor;
        std::uint8_t code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // This greedily quantizes |diff| into step, step/2 and step/4, and the remainder is
        // dropped.
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        if (diff >= step >> 1) {
            code |= 2;
            diff -= step >> 1;
        }
        if (diff >= step >> 2) code |= 1;
        apply(code);
        // Even samples start a new byte in its low nibble, and odd samples fill the high nibble.
        if (i % 2 == 0)
            out.push_back(code);
        else
            out.back() = static_cast<std::uint8_t>(out.back() | code << 4);
    }
}

void ADPCMState::decode(std::span<const std::uint8_t> bytes, std::size_t count, std::int16_t* out) {
    assert(bytes.size() * 2 >= count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t byte = bytes[i / 2];
        apply(static_cast<std::uint8_t>(i % 2 == 0 ? byte & 0x0F : byte >> 4));
        out[i] = predictor;
    }
}

} // namespace vvx::accessory
