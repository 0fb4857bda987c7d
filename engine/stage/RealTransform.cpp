#include "engine/stage/RealTransform.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace vvx::engine {

RealTransform::RealTransform() {
    for (std::size_t k = 0; k < kHalf; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / kSize;
        turnRe_[k] = static_cast<float>(std::cos(a));
        turnIm_[k] = static_cast<float>(std::sin(a));
    }
}

// With z = FFT(x[2m] + i·x[2m+1]), the even samples' spectrum is E[k] = (z[k] + z*[M-k]) / 2
// and the odd samples' O[k] = (z[k] - z*[M-k]) / 2i, and X[k] = E[k] + e^(-2πi·k/N)·O[k]
// (M = 200, N = 400, z[M] = z[0]).
void RealTransform::forward(const float* x, float* spectrum) {
    for (std::size_t m = 0; m < kHalf; ++m) {
        re_[m] = x[2 * m];
        im_[m] = x[2 * m + 1];
    }
    fft_.forward(re_.data(), im_.data());
    spectrum[0] = re_[0] + im_[0];
    spectrum[kHalf] = re_[0] - im_[0];
    spectrum[kBins] = 0.0f;
    spectrum[kBins + kHalf] = 0.0f;
    for (std::size_t k = 1; k < kHalf; ++k) {
        const float zr = re_[k], zi = im_[k], cr = re_[kHalf - k], ci = -im_[kHalf - k];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
        spectrum[k] = er + turnRe_[k] * or_ - turnIm_[k] * oi;
        spectrum[kBins + k] = ei + turnRe_[k] * oi + turnIm_[k] * or_;
    }
}

// The same relations backwards: E[k] = (X[k] + X*[M-k]) / 2, O[k] = (X[k] - X*[M-k]) / 2 turned
// back by e^(2πi·k/N), z[k] = E[k] + i·O[k]; the inverse FFT of z, scaled by 1/M, gives the even
// samples as real parts and the odd ones as imaginary parts.
void RealTransform::inverse(const float* spectrum, float* y) {
    for (std::size_t k = 0; k < kHalf; ++k) {
        const float xr = spectrum[k], xi = k == 0 ? 0.0f : spectrum[kBins + k];
        const float cr = spectrum[kHalf - k], ci = k == 0 ? 0.0f : -spectrum[kBins + kHalf - k];
        const float er = 0.5f * (xr + cr), ei = 0.5f * (xi + ci);
        const float dr = 0.5f * (xr - cr), di = 0.5f * (xi - ci);
        const float or_ = dr * turnRe_[k] + di * turnIm_[k];
        const float oi = di * turnRe_[k] - dr * turnIm_[k];
        re_[k] = er - oi;
        im_[k] = ei + or_;
    }
    // Swapping the parts turns the forward FFT into the inverse one.
    fft_.forward(im_.data(), re_.data());
    constexpr float scale = 1.0f / kHalf;
    for (std::size_t m = 0; m < kHalf; ++m) {
        y[2 * m] = re_[m] * scale;
        y[2 * m + 1] = im_[m] * scale;
    }
}

} // namespace vvx::engine
