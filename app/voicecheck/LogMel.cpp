/*
 * Precomputes the twiddles and the bit-reversal order once. Then, for each frame, it windows and
 * zero-pads the samples, runs an in-place FFT, projects the power onto the mel bank and takes
 * logs, and at the end subtracts one mean from every value. compute and powerSpectrum share the
 * member buffers fft_ and power_, so one instance handles one compute at a time.
 */
#include "app/voicecheck/LogMel.h"

#include "engine/stage/MatVec.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vvx::voicecheck {

LogMel::LogMel(std::span<const float> window, std::span<const float> melBank, int bands)
    : bands_(bands), window_(window.begin(), window.end()),
      melBank_(melBank.begin(), melBank.end()), twiddles_(fftSize / 2), bitReversed_(fftSize),
      fft_(fftSize), power_(bins) {
    for (int k = 0; k < fftSize / 2; ++k)
        twiddles_[static_cast<std::size_t>(k)] =
            std::polar(1.0, -2.0 * std::numbers::pi * k / fftSize);
    int bits = 0;
    while ((1 << bits) < fftSize)
        ++bits;
    // Reverses the low bits of i: with 9 bits for 512, index 1 maps to 256.
    for (int i = 0; i < fftSize; ++i) {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed_[static_cast<std::size_t>(i)] = reversed;
    }
}

// Radix-2 in double precision: the log of small powers magnifies rounding.
void LogMel::powerSpectrum(const float* frame) {
    for (int i = 0; i < fftSize; ++i) {
        const int source = bitReversed_[static_cast<std::size_t>(i)];
        // Loading in bit-reversed order lets the butterflies below leave the spectrum in natural
        // order; positions 400 to 511 are zero padding.
        const double x = source < frameLength
                             ? static_cast<double>(frame[source]) *
                                   static_cast<double>(window_[static_cast<std::size_t>(source)])
                             : 0.0;
        fft_[static_cast<std::size_t>(i)] = {x, 0.0};
    }
    for (int size = 2; size <= fftSize; size *= 2) {
        const int half = size / 2;
        const int stride = fftSize / size;
        for (int start = 0; start < fftSize; start += size) {
            for (int k = 0; k < half; ++k) {
                auto& a = fft_[static_cast<std::size_t>(start + k)];
                auto& b = fft_[static_cast<std::size_t>(start + k + half)];
                // k·stride stays below fftSize/2, the only twiddles stored.
                const auto t = twiddles_[static_cast<std::size_t>(k * stride)] * b;
                b = a - t;
                a += t;
            }
        }
    }
    for (int k = 0; k < bins; ++k)
        power_[static_cast<std::size_t>(k)] =
            static_cast<float>(std::norm(fft_[static_cast<std::size_t>(k)]));
}

void LogMel::compute(std::span<const float> samples, std::span<float> out) {
    // For example, 48,000 samples give 1 + 47,600 / 320 = 149 frames.
    const int frames = frameCount(static_cast<int>(samples.size()));
    double total = 0.0;
    for (int f = 0; f < frames; ++f) {
        powerSpectrum(samples.data() + static_cast<std::ptrdiff_t>(f) * hop);
        float* row = out.data() + static_cast<std::ptrdiff_t>(f) * bands_;
        engine::matVec(bands_, bins, melBank_.data(), bins, power_.data(), 0.0f, row);
        for (int m = 0; m < bands_; ++m) {
            // The floor keeps silence finite: a zero band becomes log(1e-6) ≈ −13.8.
            row[m] = std::log(row[m] + floor);
            total += static_cast<double>(row[m]);
        }
    }
    const auto count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(bands_);
    const auto mean =
        static_cast<float>(total / static_cast<double>(std::max<std::size_t>(count, 1)));
    // A louder playback scales every power alike, which the log turns into one offset that this
    // subtraction removes.
    for (std::size_t i = 0; i < count; ++i)
        out[i] -= mean;
}

} // namespace vvx::voicecheck
