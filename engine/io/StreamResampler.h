#pragma once
// Streaming mono float32 sample-rate conversion for the live path (speexdsp, quality 8). One
// resampler carries one continuous stream: successive calls are consecutive pieces of it, and
// the filter's state carries over between them. It never flushes, so how the stream is cut into
// pieces does not change the output. Between equal rates it passes samples through untouched.
// Not thread-safe: one thread at a time.
//
// Why this filter: it holds audio back about 5 ms each way whatever the piece size, keeps the
// voice band to 7.2 kHz flat and aliases far below anything a microphone hears; the very high
// quality linear-phase filters hold back 40 ms and more, twice on every protected path
// (bench/ResamplerBench.cpp compares them).

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct SpeexResamplerState_;

namespace vvx::engine {

class StreamResampler {
  public:
    // Throws EngineError when a rate is 0, negative, not finite or beyond what the converter
    // counts (above 10 MHz).
    StreamResampler(double fromRate, double toRate);
    ~StreamResampler();
    StreamResampler(StreamResampler&&) noexcept;
    StreamResampler& operator=(StreamResampler&&) noexcept;

    double ratio() const noexcept { return ratio_; } // target rate / source rate

    // The most samples a piece of `inputCount` samples can yield: size output buffers by it.
    std::size_t maxOutput(std::size_t inputCount) const noexcept;

    // The output the next piece of the stream yields; its length follows the ratio only over
    // many calls. An error ends the call quietly with what was produced so far.
    std::vector<float> process(std::span<const float> input);
    // The same into a buffer of at least maxOutput(input.size()) samples, for threads that must
    // not allocate; returns the samples written.
    std::size_t process(std::span<const float> input, std::span<float> output) noexcept;

  private:
    struct Deleter {
        void operator()(SpeexResamplerState_* converter) const noexcept;
    };

    double ratio_;
    std::unique_ptr<SpeexResamplerState_, Deleter> converter_; // null when the rates are equal
};

} // namespace vvx::engine
