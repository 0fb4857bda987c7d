#pragma once
// A complex FFT of one length made of the factors 2 and 5 (the stage's 200), one Stockham pass
// per factor of 4, 2 or 5: results come out in natural order without a reordering pass, every
// twiddle is computed once in double precision when built, and nothing is allocated when it
// runs. Its tables and buffers are a few kilobytes, so a frame that finds the caches cold reads
// little from memory.

#include <cstddef>
#include <vector>

namespace vvx::engine {

class MixedRadixFft {
  public:
    // Throws std::invalid_argument for a length below 2 or with a prime factor other than 2 or 5.
    explicit MixedRadixFft(int size);

    // In place on split parts: X[k] = sum over n of x[n]·e^(-2πi·k·n/N), unscaled. Called with
    // re and im swapped it computes the inverse transform, unscaled.
    void forward(float* re, float* im);

  private:
    struct Pass {
        int radix = 0;
        int span = 0;   // length of the sub-transforms this pass splits
        int stride = 0; // how many of them run side by side
        std::size_t twiddles = 0;
    };

    int size_ = 0;
    std::vector<Pass> passes_;
    // e^(-2πi·p·u/span) for each pass, p < span / radix, 0 < u < radix.
    std::vector<float> twiddleRe_, twiddleIm_;
    std::vector<float> workRe_, workIm_;
};

} // namespace vvx::engine
