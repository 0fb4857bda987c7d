#pragma once
// The idle face of the stick's screen: 34 line drawings on a 34 × 28 grid and the choreography
// that plays them in a loop of 36,655 ms.

#include <array>
#include <cstdint>

namespace vvx::accessory {

inline constexpr int kFaceColumns = 34;
inline constexpr int kFaceRows = 28;
inline constexpr int kFaceFrameCount = 34;
inline constexpr int kFaceStepCount = 117;

// Each row's low 34 bits are its cells, bit 33 the leftmost.
using FaceFrame = std::array<std::uint64_t, kFaceRows>;
// Frame 0 is the neutral face the boot effect and the choreography start from; the others
// blink, glance, think, gape, smile, laugh with stars, doze and wink.
const std::array<FaceFrame, kFaceFrameCount>& stick_face_frames();

struct FaceStep {
    std::int32_t durationMs;
    std::uint8_t frame;
};
extern const std::array<FaceStep, kFaceStepCount> stick_face_steps;

inline bool stick_face_cell(const FaceFrame& frame, int column, int row) {
    return ((frame[static_cast<std::size_t>(row)] >> (kFaceColumns - 1 - column)) & 1U) != 0;
}

} // namespace vvx::accessory
