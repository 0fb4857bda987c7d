#pragma once
// The learned network of the model-based stage: for a stretch of 16 kHz samples, two [T, 201]
// arrays (T = ⌊n / 160⌋ + 1), one row per frame of the front end. It computes them itself
// (spectra, log-mel frames, the encoder and the residual network), or lets an adopted
// accelerated model answer for stretches that fit its window, falling back to its own path
// when that fails. Used by one thread at a time.

#include "engine/assets/ArrayFile.h"
#include "engine/model/AcceleratedModel.h"
#include "engine/model/DSP.h"
#include "engine/model/VoiceInfo.h"
#include "engine/model/VoiceNetwork.h"
#include "engine/tensor/Array.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vvx::engine::model {

class VoiceModel {
  public:
    using Array = tensor::Array;
    using Pair = std::pair<Array, Array>;

    // Loads the array file under the entry name `weights` of the shared container; fails with
    // the loader's error, "model info missing", "missing " + name, or "no variant " + number.
    VoiceModel(std::shared_ptr<const DSP> dsp, std::int64_t variant, std::string_view weights);
    VoiceModel(std::shared_ptr<const DSP> dsp, std::int64_t variant, const ArrayFile& file);

    // The pair for n samples; never fails on account of an accelerated model.
    Pair run(const Array& samples);
    // The model's own path alone.
    Pair forward(const Array& samples) const;

    // --- The accelerated model

    // From the container entries "c" and "d"; "no accelerated model" when the container or
    // either entry is absent (neither is read then).
    void loadBundledAccelerated();
    // From a directory holding the files "c" and "d".
    void loadAccelerated(const std::filesystem::path& directory);
    void loadAccelerated(std::span<const std::uint8_t> description,
                         std::span<const std::uint8_t> weights);
    // "accelerated model: unexpected inputs" (and nothing changes) unless the model declares a
    // three-dimensional spectrum input.
    void adoptAccelerated(std::shared_ptr<const AcceleratedModel> model);
    // The model's pair for the samples; EngineError on any failure, including outputs that are
    // not 201 bins by the input's frames.
    Pair predictAccelerated(const Array& samples, const AcceleratedModel& model) const;

    // --- Settings and counters

    // Kept for owners that ask for a fused path; the eager layer has nothing to fuse, so both
    // settings compute the same.
    bool compiled() const noexcept { return compiled_; }
    void setCompiled(bool compiled) noexcept { compiled_ = compiled; }
    std::optional<std::int64_t> shiftOverride() const noexcept { return shiftOverride_; }
    void setShiftOverride(std::optional<std::int64_t> shift) noexcept { shiftOverride_ = shift; }

    std::int64_t aheadFrames() const noexcept { return network_.info().l; }
    const Array& variant() const noexcept { return variant_; }
    const VoiceNetwork& network() const noexcept { return network_; }
    std::int64_t acceleratedFrames() const noexcept { return acceleratedFrames_; }
    std::int64_t acceleratedCalls() const noexcept { return acceleratedCalls_; }
    std::int64_t fallbackCalls() const noexcept { return fallbackCalls_; }

  private:
    std::shared_ptr<const DSP> dsp_;
    VoiceNetwork network_;
    Array variant_;
    bool compiled_ = false;
    std::optional<std::int64_t> shiftOverride_;
    std::shared_ptr<const AcceleratedModel> accelerated_;
    std::int64_t acceleratedFrames_ = 0;
    std::int64_t acceleratedCalls_ = 0;
    std::int64_t fallbackCalls_ = 0;
};

} // namespace vvx::engine::model
