#pragma once
// The spectral front end of the model path: short-time Fourier transform of 16 kHz audio and
// its inverse as products with precomputed windowed DFT bases, log-mel features whole and
// streaming, and resynthesis of a modified spectrum. Audio is (…, samples); spectra are
// (…, frames, 201). A DSP may be shared by threads: its two caches are guarded by one lock.

#include "engine/tensor/Array.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vvx::engine::model {

namespace DSPConst {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t nFFT = 400;
inline constexpr std::int64_t hop = 160;
inline constexpr std::int64_t bins = 201;
inline constexpr std::int64_t nMels = 80;
} // namespace DSPConst

class DSP {
  public:
    using Array = tensor::Array;

    // The mel bank of the array file "a" (its array "f"); fails with the loader's error.
    DSP();
    // The mel bank as stored, [80, 201].
    explicit DSP(const Array& melFilters);

    // ⌊n / 160⌋ + 1.
    static std::int64_t frameCount(std::int64_t samples);
    // [F, 400] sample indices of the frames of an n-sample signal, centred on multiples of 160
    // and mirrored at both ends (as often as a short signal needs). EngineError for n < 1
    // or beyond 32-bit indices.
    std::shared_ptr<const tensor::IndexArray> frameIndices(std::int64_t samples) const;
    // [L]: the squared window overlap-added at the hop, shifted by half a frame.
    Array envelope(std::int64_t frames, std::int64_t length) const;

    // (real, imag), each (…, F, 201).
    std::pair<Array, Array> stft(const Array& audio) const;
    // (…, L). EngineError when L exceeds what the frames cover (160·F + 40), where the
    // envelope would be almost zero.
    Array istft(const Array& real, const Array& imag, std::int64_t length) const;
    // Each bin scaled by 1 + gain and rotated by phase, inverted and clipped to [−1, 1].
    Array resynthesize(const Array& real, const Array& imag, const Array& gain, const Array& phase,
                       std::int64_t length) const;

    // (…, F − 1, 80), floored 8 decades below the recording's loudest value.
    Array logMel(const Array& audio) const;
    // (…, F, 80) from magnitudes (…, F, 201), floored below the loudest value so far: causal.
    Array logMelStreaming(const Array& magnitude) const;
    static Array magnitude(const Array& real, const Array& imag);
    // log(1 + 100·x)
    static Array logCompress(const Array& x);

    const Array& forwardBasis() const noexcept { return forwardBasis_; }
    const Array& inverseBasis() const noexcept { return inverseBasis_; }
    // [201, 80]
    const Array& melFilters() const noexcept { return melFilters_; }

  private:
    std::vector<float> window_;
    Array forwardBasis_;
    Array inverseBasis_;
    Array melFilters_;

    // Bounded: one entry per signal length or (frames, length) pair until the cap, then the
    // oldest-keyed entries make room.
    mutable std::mutex lock_;
    mutable std::map<std::pair<std::int64_t, std::int64_t>, Array> envelopes_;
    mutable std::map<std::int64_t, std::shared_ptr<const tensor::IndexArray>> frameIndex_;
};

} // namespace vvx::engine::model
