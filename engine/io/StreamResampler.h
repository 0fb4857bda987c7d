#pragma once
// Streaming mono float32 sample-rate conversion (libsoxr, very high quality). One resampler
// carries one continuous stream: successive calls are consecutive pieces of it, and the
// filter's state carries over between them. It never flushes, so how the stream is cut into
// pieces does not change the output. Between equal rates it passes samples through untouched.
// Not thread-safe: one thread at a time.

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace vvx::engine {

class StreamResampler {
  public:
    // Throws EngineError when a rate is 0, negative or not finite.
    StreamResampler(double fromRate, double toRate);
    ~StreamResampler();
    StreamResampler(StreamResampler&&) noexcept;
    StreamResampler& operator=(StreamResampler&&) noexcept;

    double ratio() const noexcept { return ratio_; } // target rate / source rate

    // The output the next piece of the stream yields; its length follows the ratio only over
    // many calls (the filter holds back its delay). An error ends the call quietly with what
    // was produced so far.
    std::vector<float> process(std::span<const float> input);

  private:
    struct Deleter {
        void operator()(soxr* converter) const noexcept;
    };

    double ratio_;
    std::unique_ptr<soxr, Deleter> converter_; // null when the rates are equal
};

} // namespace vvx::engine
