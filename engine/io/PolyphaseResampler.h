#pragma once
// Streaming conversion by a whole factor (48 kHz to 16 kHz and back, 32 kHz, 96 kHz ...) with
// one minimum-phase FIR filter in polyphase form: every output sample is one dot product of a
// few hundred taps with a window of the input, computed by the stage's vectorised
// matrix-vector kernel over overlapping rows. Its whole state is the taps and a short history,
// a few kilobytes in two arrays, so a pass whose caches other work has cooled finds little to
// fetch. Same band as the engine's other converters: flat to 90 % of the lower rate's Nyquist
// frequency, more than 120 dB down from 110 % of it.

#include <cstddef>
#include <span>
#include <vector>

namespace vvx::engine {

class PolyphaseResampler {
  public:
    // The factor between two rates when one is a whole multiple (2 or more) of the other, else 0.
    static int factorOf(double fromRate, double toRate) noexcept;

    // up: to `factor` times the rate, else to 1/factor of it. factor >= 2.
    PolyphaseResampler(int factor, bool up);

    // The output the next piece of the stream yields, into output of at least
    // ceil(input.size() / factor) + 1 (down) or input.size() * factor (up) samples.
    std::size_t process(std::span<const float> input, std::span<float> output) noexcept;

    std::size_t taps() const noexcept { return taps_; }

  private:
    std::size_t processChunk(const float* input, std::size_t count, float* output) noexcept;

    static constexpr std::size_t kChunk = 1024; // inputs per internal step

    int factor_;
    bool up_;
    std::size_t taps_;   // whole filter, a multiple of factor
    std::size_t window_; // inputs per dot product: taps (down), taps / factor (up)
    // Down: the filter reversed. Up: its factor phases, each reversed and scaled by factor,
    // one after another.
    std::vector<float> reversed_;
    std::vector<float> history_; // window - 1 past inputs, then room for a chunk
    std::size_t kept_ = 0;       // down: inputs held from the next output's window on
    std::vector<float> phases_;  // up: each phase's outputs of one chunk
};

} // namespace vvx::engine
