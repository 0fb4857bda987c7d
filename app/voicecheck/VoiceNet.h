#pragma once
// Our Voice Check network, run on the CPU in float32: the log-mel front end, four convolutions
// over time (batch norm folded in) with ReLU and pairwise max pooling between them, mean and
// max over time, two dense layers and a softmax. The weights come from a safetensors file that
// tools/voicecheck/train.py writes; widths are read from the file and every shape is checked.
// All working memory is allocated once, when the file is loaded.

#include "app/voicecheck/LogMel.h"
#include "app/voicecheck/VoiceModel.h"
#include "engine/assets/ArrayFile.h"

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace vvx::voicecheck {

class VoiceNet final : public VoiceModel {
  public:
    static constexpr int layerCount = 4;
    static constexpr int classCount = 3;

    // Throws EngineError naming what is wrong with the file.
    static std::unique_ptr<VoiceNet> load(const std::filesystem::path& path);
    explicit VoiceNet(const engine::ArrayFile& arrays);

    std::span<const float> predict(std::span<const float> window) override;

  private:
    struct Conv {
        int in = 0, out = 0, kernel = 0;
        std::vector<float> weight; // [out][kernel][in]: one row per output, taps time-major
        std::vector<float> bias;
    };
    struct Dense {
        int in = 0, out = 0;
        std::vector<float> weight; // [out][in]
        std::vector<float> bias;
    };

    // Runs layer over `frames` rows of input (time-major, padded by kernel/2 zero rows on both
    // sides in input_), ReLU, into output_.
    void convolve(const Conv& layer, int frames);

    std::unique_ptr<LogMel> frontEnd_;
    std::array<Conv, layerCount> convs_;
    Dense hidden_, scores_;
    int frames_ = 0;
    std::vector<float> input_;  // padded time-major activations of the current layer
    std::vector<float> output_; // the current layer's output, time-major
    std::vector<float> pooled_;
    std::vector<float> hiddenOut_;
    std::array<float, classCount> probabilities_{};
};

} // namespace vvx::voicecheck
