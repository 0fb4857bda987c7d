#pragma once
// The stage's real DFT of 400 samples into 201 bins (real parts, then imaginary parts) and its
// exact inverse. The 400 real samples go through one complex FFT of 200 (even samples as real
// parts, odd ones as imaginary parts) and are separated again by the conjugate symmetry of
// real signals. Matrices for this DFT and its inverse would take 160 KB even folded by their
// symmetries, which caches gone cold between two passes of the protector fetch again every
// time; the FFT's tables take about 3 KB. It agrees with the DFT's definition to float rounding.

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
