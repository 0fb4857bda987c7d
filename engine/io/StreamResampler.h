#pragma once
// Streaming mono float32 sample-rate conversion (libsoxr). One
// resampler carries one continuous stream: successive calls are consecutive pieces of it, and
// the filter's state carries over between them. It never flushes, so how the stream is cut into
// pieces does not change the output. Between equal rates it passes samples through untouched.
// Not thread-safe: one thread at a time.
//
// The filter is made for voice on the engine's 16 kHz grid: flat to 90 % of the lower rate's
// Nyquist frequency (7.2 kHz at 16 kHz), more than 120 dB down from 110 % of it (8.8 kHz) on,
// and filtered in small blocks. What lies between may fold back above 7.2 kHz; in exchange the
// converter holds audio back about 3 ms each way instead of the 40 ms and more of a filter that
// is sharp at Nyquist, and costs a few microseconds per 10 ms (bench/ResamplerBench.cpp
// compares the candidates).
//
// The same filter comes in two phases. Linear phase delays every frequency alike, so a signal
// converted there and back lines up with itself: for files and analysis. Minimum phase puts the
// filter's response at its start and holds audio back half as long (under 3 ms each way at
// 48 kHz): for the live path, where every millisecond is heard. Its delay grows towards the
// band's edge, which voice does not hear; the microphone and the echo reference both go
// through it, so they stay aligned with each other. Between rates a whole factor apart the
// minimum-phase filter is our own polyphase FIR (PolyphaseResampler): the same band, a few
// kilobytes of state instead of the library's tables, so that it costs little even when other
// work has evicted it from the caches between two 10 ms pieces.

#include "engine/io/PolyphaseResampler.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace vvx::engine {

class StreamResampler {
  public:
    enum class Phase { linear, minimum };

    // Throws EngineError when a rate is 0, negative or not finite.
    StreamResampler(double fromRate, double toRate, Phase phase = Phase::linear);
    ~StreamResampler();
    StreamResampler(StreamResampler&&) noexcept;
    StreamResampler& operator=(StreamResampler&&) noexcept;

    double ratio() const noexcept { return ratio_; } // target rate / source rate

    // The most samples a piece of `inputCount` samples can yield, what the filter held back
    // included: size output buffers by it.
    std::size_t maxOutput(std::size_t inputCount) const noexcept;

    // The output the next piece of the stream yields; its length follows the ratio only over
    // many calls. It allocates in proportion to the piece. An error ends the call quietly with
    // what was produced so far.
    std::vector<float> process(std::span<const float> input);
    // The same into a buffer of at least maxOutput(input.size()) samples, for threads that must
    // not allocate; returns the samples written.
    std::size_t process(std::span<const float> input, std::span<float> output) noexcept;

  private:
    struct Deleter {
        void operator()(soxr* converter) const noexcept;
    };
    struct Progress {
        std::size_t used, made; // input samples taken, output samples written
    };
    Progress convert(std::span<const float> input, std::span<float> output) noexcept;

    double ratio_;
    std::unique_ptr<soxr, Deleter> converter_; // null when the rates are equal or polyphase_ runs
    std::unique_ptr<PolyphaseResampler> polyphase_;
};

} // namespace vvx::engine
