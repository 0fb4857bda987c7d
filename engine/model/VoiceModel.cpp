/*
 * Builds the voice model from an array file: the network from the "m" description, plus a variant
 * vector chosen by number. It answers requests either through an adopted accelerated model or
 * through its own front end and network. run is the entry point. It tries the accelerated model
 * only for inputs shorter than that model's window, pads them at the front, trims the padded
 * frames off afterwards, and counts which path answered.
 */
#include "engine/model/VoiceModel.h"

#include "engine/EngineError.h"
#include "engine/model/Arrays.h"
#include "engine/tensor/Elementwise.h"
#include "engine/tensor/Layout.h"

#include <string>

namespace vvx::engine::model {

using namespace tensor;

namespace {

// Variants are stored as "z" followed by their number and are flattened to one axis, whatever
// shape they were stored with.
Array readVariant(const ArrayFile& file, std::int64_t variant) {
    const std::string number = std::to_string(variant);
    if (!file.contains("z" + number)) throw EngineError("no variant " + number);
    const Array v = readArray(file, "z" + number);
    return v.reshape({v.size()});
}

} // namespace

VoiceModel::VoiceModel(std::shared_ptr<const DSP> dsp, std::int64_t variant,
                       std::string_view weights)
    : VoiceModel(std::move(dsp), variant, ArrayFile::load(weights)) {}

VoiceModel::VoiceModel(std::shared_ptr<const DSP> dsp, std::int64_t variant, const ArrayFile& file)
    : dsp_(std::move(dsp)), network_(file, VoiceInfo::read(file.metadata())),
      variant_(readVariant(file, variant)) {
    // This check happens at load time, so a file whose projection disagrees with the features and
    // the variant fails here rather than on the first request.
    if (network_.inputWidth() != DSPConst::bins + network_.encoder().width() + variant_.size())
        throw EngineError("the input projection does not fit the features and the variant");
}

VoiceModel::Pair VoiceModel::forward(const Array& samples) const {
    const auto [re, im] = dsp_->stft(samples);
    const Array m = DSP::magnitude(re, im);
    return network_.compute(DSP::logCompress(m), dsp_->logMelStreaming(m), variant_,
                            shiftOverride_.value_or(network_.info().l));
}

VoiceModel::Pair VoiceModel::run(const Array& samples) {
    const std::int64_t frames = samples.dim(0) / DSPConst::hop;
    if (accelerated_ && acceleratedFrames_ > frames) {
        // Front-padding by window − frames − 1 frames makes the STFT give exactly window rows. For
        // example, with a window of 100 and 4000 samples (25 frames), 74 frames are padded, giving
        // 15840 samples and ⌊15840/160⌋ + 1 = 100 rows; rows 74 onward (26 rows) are kept.
        const std::int64_t padFrames = acceleratedFrames_ - frames - 1;
        const Array input =
            padFrames >= 1 ? pad(samples, 0, padFrames * DSPConst::hop, 0) : samples;
        try {
            auto [first, second] = predictAccelerated(input, *accelerated_);
            ++acceleratedCalls_;
            if (padFrames >= 1) {
                first = slice(first, 0, padFrames, first.dim(0));
                second = slice(second, 0, padFrames, second.dim(0));
            }
            return {first, second};
        } catch (const EngineError&) {
            // The model's own path answers instead.
        }
    }
    // Reached when no accelerated model is adopted, when the input is too long for its window, or
    // when it threw an EngineError; any other exception propagates out of run.
    ++fallbackCalls_;
    return forward(samples);
}

} // namespace vvx::engine::model
