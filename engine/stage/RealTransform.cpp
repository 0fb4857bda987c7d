#include "engine/stage/RealTransform.h"

#include "engine/stage/MatVec.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace vvx::engine {

namespace {

// The angle of bin k at sample n is 2π·((k·n) mod 400)/400: reducing the integer product first
// keeps every angle below 2π, where no precision is lost to large arguments, so the transform
// and its inverse agree to within float rounding.
double angle(int k, int n) {
    return 2.0 * std::numbers::pi * ((k * n) % RealTransform::kSize) / RealTransform::kSize;
}

} // namespace

RealTransform::RealTransform() {
    const auto block = [](int rows, int cols, int firstBin, bool sines) {
        std::vector<float> m(static_cast<std::size_t>(rows) * kStride, 0.0f);
        for (int j = 0; j < rows; ++j)
            for (int n = 0; n < cols; ++n) {
                const double a = angle(firstBin + 2 * j, n);
                m[static_cast<std::size_t>(j) * kStride + static_cast<std::size_t>(n)] =
                    static_cast<float>(sines ? -std::sin(a) : std::cos(a));
            }
        return m;
    };
    evenCosines_ = block(kQuarter + 1, kQuarter + 1, 0, false);
    oddCosines_ = block(kQuarter, kQuarter, 1, false);
    evenSines_ = block(kQuarter, kQuarter, 0, true);
    oddSines_ = block(kQuarter, kQuarter + 1, 1, true);
    for (int k = 0; k < kBins; ++k)
        inverseScale_[static_cast<std::size_t>(k)] =
            static_cast<float>((k == 0 || k == kBins - 1) ? 0.0025 : 0.005);
}

void RealTransform::forward(const float* x, float* spectrum) {
    // Around the centre: cosines see the sum of the halves, sines their difference.
    even_[0] = x[0];
    even_[kHalf] = x[kHalf];
    odd_[0] = odd_[kHalf] = 0.0f;
    for (int n = 1; n < kHalf; ++n) {
        even_[n] = x[n] + x[kSize - n];
        odd_[n] = x[n] - x[kSize - n];
    }
    // Around the quarter points: even bins see sums of the cosine part and differences of the
    // sine part, odd bins the other way round.
    for (int n = 0; n < kQuarter; ++n) {
        a_[n] = even_[n] + even_[kHalf - n];
        b_[n] = even_[n] - even_[kHalf - n];
        c_[n] = odd_[n] - odd_[kHalf - n];
        d_[n] = odd_[n] + odd_[kHalf - n];
    }
    a_[kQuarter] = even_[kQuarter];
    d_[kQuarter] = odd_[kQuarter];
    matVec(kQuarter + 1, kQuarter + 1, evenCosines_.data(), kStride, a_.data(), 0.0f, e_.data());
    matVec(kQuarter, kQuarter, oddCosines_.data(), kStride, b_.data(), 0.0f, f_.data());
    matVec(kQuarter, kQuarter, evenSines_.data(), kStride, c_.data(), 0.0f, g_.data());
    matVec(kQuarter, kQuarter + 1, oddSines_.data(), kStride, d_.data(), 0.0f, h_.data());
    for (int j = 0; j < kQuarter; ++j) {
        spectrum[2 * j] = e_[j];
        spectrum[2 * j + 1] = f_[j];
        spectrum[kBins + 2 * j] = g_[j];
        spectrum[kBins + 2 * j + 1] = h_[j];
    }
    spectrum[kHalf] = e_[kQuarter];
    spectrum[kBins + kHalf] = 0.0f;
}

void RealTransform::inverse(const float* spectrum, float* y) {
    for (int j = 0; j < kQuarter; ++j) {
        a_[j] = spectrum[2 * j] * inverseScale_[2 * j];
        b_[j] = spectrum[2 * j + 1] * inverseScale_[2 * j + 1];
        c_[j] = spectrum[kBins + 2 * j] * inverseScale_[2 * j];
        d_[j] = spectrum[kBins + 2 * j + 1] * inverseScale_[2 * j + 1];
    }
    a_[kQuarter] = spectrum[kHalf] * inverseScale_[kHalf];
    // e, g: even bins' parts, even around the quarter point; f, h: odd bins' parts, odd
    // around it (cosines) or even (sines).
    matVec(kQuarter + 1, kQuarter + 1, evenCosines_.data(), kStride, a_.data(), 0.0f, e_.data());
    matVecTransposed(kQuarter, kQuarter, oddCosines_.data(), kStride, b_.data(), f_.data());
    matVec(kQuarter, kQuarter, evenSines_.data(), kStride, c_.data(), 0.0f, g_.data());
    matVecTransposed(kQuarter, kQuarter + 1, oddSines_.data(), kStride, d_.data(), h_.data());
    // Cosine part P and sine part Q of samples 0-200, then the frame from both halves.
    std::array<float, kBins>& p = even_;
    std::array<float, kBins>& q = odd_;
    for (int n = 0; n < kQuarter; ++n) {
        p[n] = e_[n] + f_[n];
        p[kHalf - n] = e_[n] - f_[n];
        q[n] = g_[n] + h_[n];
        q[kHalf - n] = h_[n] - g_[n];
    }
    p[kQuarter] = e_[kQuarter];
    q[kQuarter] = h_[kQuarter];
    y[0] = p[0] + q[0];
    y[kHalf] = p[kHalf] + q[kHalf];
    for (int n = 1; n < kHalf; ++n) {
        y[n] = p[n] + q[n];
        y[kSize - n] = p[n] - q[n];
    }
}

} // namespace vvx::engine
