#pragma once
// The network's fixed front end: Hann-windowed frames of 25 ms every 20 ms, their power spectra
// through a mel filter bank, the log with a floor, less the mean over the whole window, so
// that the network sees spectral shape and timing but not the playback volume.

#include <complex>
#include <span>
#include <vector>

namespace vvx::voicecheck {

class LogMel {
  public:
    static constexpr int frameLength = 400;
    static constexpr int hop = 320;
    static constexpr int fftSize = 512;
    static constexpr int bins = fftSize / 2 + 1;
    static constexpr float floor = 1e-6f;

    // window: frameLength values; melBank: bands × bins, row-major.
    LogMel(std::span<const float> window, std::span<const float> melBank, int bands);

    int bands() const noexcept { return bands_; }
    static constexpr int frameCount(int samples) noexcept {
        return samples < frameLength ? 0 : 1 + (samples - frameLength) / hop;
    }

    // Writes frameCount(samples.size()) rows of bands() values, time-major.
    void compute(std::span<const float> samples, std::span<float> out);

  private:
    void powerSpectrum(const float* frame);

    int bands_;
    std::vector<float> window_;
    std::vector<float> melBank_;
    std::vector<std::complex<double>> twiddles_; // e^{-2πik/N}, k < N/2
    std::vector<int> bitReversed_;
    std::vector<std::complex<double>> fft_;
    std::vector<float> power_;
};

} // namespace vvx::voicecheck
