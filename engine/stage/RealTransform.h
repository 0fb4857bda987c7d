#pragma once
// The stage's real DFT of 400 samples into 201 bins (real parts, then imaginary parts) and its
// exact inverse. The 400 real samples go through one complex FFT of 200 (even samples as real
// parts, odd ones as imaginary parts) and are separated again by the conjugate symmetry of
// real signals. As explicit 402 x 400 matrix products the pair read 160 KB even folded by its
// symmetries, half of what a hop loaded when the caches had gone cold between hops; the FFT
// reads a few kilobytes and agrees with the matrix products to float rounding.

#include "engine/stage/MixedRadixFft.h"

#include <array>

namespace vvx::engine {

class RealTransform {
  public:
    static constexpr int kSize = 400;
    static constexpr int kBins = kSize / 2 + 1; // 201
    static constexpr int kSpectrum = 2 * kBins;

    RealTransform();

    // x: 400 samples -> spectrum: real parts of bins 0-200, then their imaginary parts; the
    // imaginary parts of bins 0 and 200 are 0.
    void forward(const float* x, float* spectrum);
    // spectrum as forward gives it -> y: 400 samples. The imaginary parts of bins 0 and 200 are
    // ignored, as no real signal has them.
    void inverse(const float* spectrum, float* y);

  private:
    static constexpr int kHalf = kSize / 2; // 200

    MixedRadixFft fft_{kHalf};
    // e^(-2πi·k/400) for k = 0…199: the turn between the even and the odd samples' spectra.
    std::array<float, kHalf> turnRe_{}, turnIm_{};
    // Scratch, sized once.
    std::array<float, kHalf> re_{}, im_{};
};

} // namespace vvx::engine
