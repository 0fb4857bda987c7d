#pragma once
// The stage's real DFT of 400 samples into 201 bins (real parts, then imaginary parts) and its
// exact inverse, as explicit matrix products with matrices built once in double precision and
// stored as floats.
//
// The full pair would be two matrices of 402 x 400, 1.3 MB, which do not stay in the L2 cache
// between hops. Both transforms are symmetric about the frame's centre and about its quarter
// points: sample n and sample 400 - n meet bin k with the same cosine and opposite sines, and
// samples n and 200 - n with cosines and sines equal or opposite as k is even or odd. A frame
// folded twice needs only cosines and sines of 2π·k·n/400 for n = 0…100, in four blocks of
// about 100 x 100 for even and odd bins, 160 KB in all; the inverse reads the same blocks, the
// even ones as they stand (they are symmetric) and the odd ones transposed.

#include <array>
#include <vector>

namespace vvx::engine {

class RealTransform {
  public:
    static constexpr int kSize = 400;
    static constexpr int kBins = kSize / 2 + 1; // 201
    static constexpr int kSpectrum = 2 * kBins;

    RealTransform();

    // x: 400 samples -> spectrum: real parts of bins 0-200, then their imaginary parts.
    void forward(const float* x, float* spectrum);
    // spectrum as forward gives it -> y: 400 samples.
    void inverse(const float* spectrum, float* y);

  private:
    static constexpr int kHalf = kSize / 2;    // 200
    static constexpr int kQuarter = kSize / 4; // 100
    static constexpr int kStride = 104;        // block rows, padded to whole vectors

    // Rows are bins 2j (even) or 2j + 1 (odd), columns samples n.
    std::vector<float> evenCosines_;          // 101 x 101, symmetric
    std::vector<float> oddCosines_;           // 100 x 100
    std::vector<float> evenSines_;            // 100 x 100 (bin 200's sines all vanish), symmetric
    std::vector<float> oddSines_;             // 100 x 101
    std::array<float, kBins> inverseScale_{}; // 1/400 for bins 0 and 200, 2/400 for the others

    // Scratch, sized once.
    std::array<float, kBins> even_{}, odd_{};
    std::array<float, kQuarter + 1> a_{}, b_{}, c_{}, d_{};
    std::array<float, kQuarter + 1> e_{}, f_{}, g_{}, h_{};
};

} // namespace vvx::engine
