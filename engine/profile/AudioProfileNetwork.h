#pragma once
// The audio-profile network: two gated recurrent layers of width 64 over steps of 16 samples,
// then a 16-value output projection. Built from the plain model bytes; every header field,
// the exact length and every weight are checked.

#include <cstdint>
#include <span>
#include <vector>

namespace vvx::engine {

class AudioProfileNetwork {
  public:
    static constexpr int chunk = 16;
    static constexpr int hidden = 64;
    static constexpr int maxSamples = 512;
    static constexpr std::uint32_t magic = 0x314D5041; // "APM1"
    static constexpr std::size_t modelBytes = 166'992;

    struct Layer {
        int inputSize = 0;
        std::vector<float> wx; // 3 * hidden rows of inputSize: reset, update, candidate
        std::vector<float> wh; // 3 * hidden rows of hidden
        std::vector<float> bx;
        std::vector<float> bh;
    };

    // Throws AudioProfileError ("Invalid audio model") for anything but a valid model.
    explicit AudioProfileNetwork(std::span<const std::uint8_t> data);

    // One output value per analysed sample (at most 512); each call starts from zero state.
    std::vector<float> forward(std::span<const float> samples) const;

    const std::vector<Layer>& layers() const noexcept { return layers_; }

  private:
    std::vector<Layer> layers_;
    std::vector<float> outW_; // chunk rows of hidden
    std::vector<float> outB_;
};

} // namespace vvx::engine
