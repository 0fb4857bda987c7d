// The voice model's accelerated side: loading and adopting a window model, and predicting
// with whichever accelerated model was adopted.

#include "engine/model/VoiceModel.h"

#include "engine/EngineError.h"
#include "engine/assets/SealedContainer.h"
#include "engine/model/WindowModel.h"
#include "engine/tensor/Layout.h"

#include <fstream>
#include <iterator>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Reads the whole file as raw bytes; a path that cannot be opened fails with "cannot read"
// followed by the path.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EngineError("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

void VoiceModel::loadBundledAccelerated() {
    const SceneAsset* asset = SceneAsset::shared();
    if (asset == nullptr || !asset->contains("c") || !asset->contains("d"))
        throw EngineError("no accelerated model");
    const std::vector<std::uint8_t> description = asset->entry("c");
    const std::vector<std::uint8_t> weights = asset->entry("d");
    loadAccelerated(description, weights);
}

void VoiceModel::loadAccelerated(const std::filesystem::path& directory) {
    // The description is read first, so a missing "c" is the error reported even when "d" is
    // missing as well.
    const std::vector<std::uint8_t> description = readFile(directory / "c");
    const std::vector<std::uint8_t> weights = readFile(directory / "d");
    loadAccelerated(description, weights);
}

void VoiceModel::loadAccelerated(std::span<const std::uint8_t> description,
                                 std::span<const std::uint8_t> weights) {
    // A WindowModel that fails its own checks throws before adoption, so the previously adopted
    // model and its window length stay in place.
    adoptAccelerated(std::make_shared<WindowModel>(description, weights));
}

void VoiceModel::adoptAccelerated(std::shared_ptr<const AcceleratedModel> model) {
    // The window length is taken from the last of the three declared axes of the spectrum input.
    // run then sends only inputs shorter than that window, padded up to it.
    const auto shape = model->inputShape(AcceleratedNames::get().spectrum);
    if (!shape || shape->size() != 3) throw EngineError("accelerated model: unexpected inputs");
    acceleratedFrames_ = (*shape)[2];
    accelerated_ = std::move(model);
}

VoiceModel::Pair VoiceModel::predictAccelerated(const Array& samples,
                                                const AcceleratedModel& model) const {
    const AcceleratedNames& names = AcceleratedNames::get();
    // The features are computed exactly as forward computes them, then swapped so that bins come
    // before frames for the accelerated model's inputs.
    const auto [re, im] = dsp_->stft(samples);
    const Array m = DSP::magnitude(re, im);
    FeatureMap inputs;
    inputs.emplace(names.spectrum, MultiArray::fromArray(swapLast(DSP::logCompress(m))));
    inputs.emplace(names.mel, MultiArray::fromArray(swapLast(dsp_->logMelStreaming(m))));
    inputs.emplace(names.voice, MultiArray::fromArray(variant_));
    const FeatureMap results = model.predict(inputs);
    Array first = readOutput(names.first, results);
    Array second = readOutput(names.second, results);
    // The outputs must match the STFT's row count exactly because run trims rows by that count;
    // any mismatch throws, and run then falls back to the model's own path.
    const Shape expected{m.dim(0), DSPConst::bins};
    if (first.shape() != expected || second.shape() != expected)
        throw EngineError(std::string("accelerated model: outputs are not ") +
                          std::to_string(expected[0]) + " frames of 201 bins");
    return {first, second};
}

} // namespace vvx::engine::model
