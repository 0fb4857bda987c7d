#include "engine/io/PolyphaseResampler.h"

#include "engine/stage/MatVec.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vvx::engine {
namespace {

using Complex = std::complex<double>;

// Designed a little beyond the band's promise (flat to 0.9, 120 dB down from 1.1 of the lower
// Nyquist frequency), so that the edges hold after the change to minimum phase.
constexpr double kAttenuationDb = 125;
constexpr double kTransition = 0.18; // of the lower Nyquist frequency, centred on it
constexpr std::size_t kTransformSize = 8192;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// In place, size a power of two; inverse without the 1/n.
void fft(std::vector<Complex>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// A Kaiser-windowed sinc low-pass at the lower rate's Nyquist frequency, at the higher rate,
// with unit gain at 0 Hz.
std::vector<double> linearPhase(int factor, std::size_t taps) {
    const double cutoff = 0.5 / factor; // cycles per sample of the higher rate
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double centre = (static_cast<double>(taps) - 1) / 2;
    std::vector<double> h(taps);
    double sum = 0;
    for (std::size_t n = 0; n < taps; ++n) {
        const double t = static_cast<double>(n) - centre;
        const double x = 2 * std::numbers::pi * cutoff * t;
        const double sinc = t == 0 ? 1 : std::sin(x) / x;
        const double r = t / centre;
        h[n] = 2 * cutoff * sinc * besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) /
               besselI0(beta);
        sum += h[n];
    }
    for (double& v : h)
        v /= sum;
    return h;
}

// The minimum-phase filter of the same magnitude response, through the folded cepstrum: its
// energy comes first, so a sound passes it with the least delay the band allows.
std::vector<double> minimumPhase(const std::vector<double>& h) {
    std::vector<Complex> a(kTransformSize);
    std::copy(h.begin(), h.end(), a.begin());
    fft(a, false);
    for (Complex& v : a)
        v = std::log(std::max(std::abs(v), 1e-12));
    fft(a, true);
    const std::size_t n = a.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double weight = i == 0 || i == n / 2 ? 1.0 : i < n / 2 ? 2.0 : 0.0;
        a[i] = weight * a[i].real() / static_cast<double>(n);
    }
    fft(a, false);
    for (Complex& v : a)
        v = std::exp(v);
    fft(a, true);
    std::vector<double> out(h.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = a[i].real() / static_cast<double>(n);
    return out;
}

} // namespace

int PolyphaseResampler::factorOf(double fromRate, double toRate) noexcept {
    const double high = std::max(fromRate, toRate), low = std::min(fromRate, toRate);
    if (!(low > 0) || !std::isfinite(high)) return 0;
    const double ratio = high / low;
    const double whole = std::round(ratio);
    return whole >= 2 && whole <= 16 && ratio == whole ? static_cast<int>(whole) : 0;
}

PolyphaseResampler::PolyphaseResampler(int factor, bool up) : factor_(factor), up_(up) {
    const auto whole = static_cast<std::size_t>(factor);
    const double width = kTransition * 0.5 / factor; // in cycles per sample of the higher rate
    const double count = (kAttenuationDb - 8) / (2.285 * 2 * std::numbers::pi * width);
    taps_ = (static_cast<std::size_t>(std::ceil(count)) + whole - 1) / whole * whole;
    const std::vector<double> h = minimumPhase(linearPhase(factor, taps_));
    window_ = up_ ? taps_ / whole : taps_;
    reversed_.resize(taps_);
    if (up_) {
        // Phase p, tap k (newest input last): factor · h[(window - 1 - k) · factor + p].
        for (std::size_t p = 0; p < whole; ++p)
            for (std::size_t k = 0; k < window_; ++k)
                reversed_[p * window_ + k] =
                    static_cast<float>(factor * h[(window_ - 1 - k) * whole + p]);
        phases_.resize(whole * kChunk);
    } else {
        for (std::size_t k = 0; k < taps_; ++k)
            reversed_[k] = static_cast<float>(h[taps_ - 1 - k]);
    }
    history_.assign(window_ - 1 + kChunk, 0.0f);
    kept_ = window_ - 1;
    // Timing the matrix-vector kernels here keeps that off the audio threads that convert.
    matVecKernelName();
}

std::size_t PolyphaseResampler::process(std::span<const float> input,
                                        std::span<float> output) noexcept {
    std::size_t made = 0;
    for (std::size_t at = 0; at < input.size(); at += kChunk) {
        const std::size_t count = std::min(kChunk, input.size() - at);
        made += processChunk(input.data() + at, count, output.data() + made);
    }
    return made;
}

std::size_t PolyphaseResampler::processChunk(const float* input, std::size_t count,
                                             float* output) noexcept {
    const auto whole = static_cast<std::size_t>(factor_);
    if (up_) {
        const std::size_t held = window_ - 1;
        // history_: the last window - 1 inputs, then this chunk; input i's window ends at it.
        std::copy_n(input, count, history_.begin() + static_cast<std::ptrdiff_t>(held));
        for (std::size_t p = 0; p < whole; ++p)
            matVec(static_cast<int>(count), static_cast<int>(window_), history_.data(), 1,
                   reversed_.data() + p * window_, 0.0f, phases_.data() + p * count);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t p = 0; p < whole; ++p)
                output[i * whole + p] = phases_[p * count + i];
        std::copy_n(history_.begin() + static_cast<std::ptrdiff_t>(count), held, history_.begin());
        return count * whole;
    }
    // history_ holds the inputs from the next output's window on; an output is due at every
    // factor-th input.
    std::copy_n(input, count, history_.begin() + static_cast<std::ptrdiff_t>(kept_));
    const std::size_t size = kept_ + count;
    std::size_t made = 0;
    if (size >= taps_) {
        made = (size - taps_) / whole + 1;
        matVec(static_cast<int>(made), static_cast<int>(taps_), history_.data(),
               static_cast<int>(whole), reversed_.data(), 0.0f, output);
    }
    // The next output's window begins at made * factor; fewer than taps inputs are left.
    const std::size_t next = made * whole;
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(next),
              history_.begin() + static_cast<std::ptrdiff_t>(size), history_.begin());
    kept_ = size - next;
    return made;
}

} // namespace vvx::engine
