/*
 * Builds a round's per-bin limits: the limit alone as a scalar array when no multipliers are set,
 * otherwise each multiplier times the limit as a one-dimensional array.
 */
#include "engine/model/ProtectorConfig.h"

namespace vvx::engine::model {

namespace {

tensor::Array scale(float limit, const std::optional<std::vector<float>>& bins) {
    if (!bins) return tensor::Array::scalar(limit);
    std::vector<float> values = *bins;
    for (float& v : values)
        v *= limit;
    const auto count = static_cast<std::int64_t>(values.size());
    return tensor::Array({count}, std::move(values));
}

} // namespace

tensor::Array RoundSettings::gainScale() const {
    return scale(gainLimit, gainBins);
}

tensor::Array RoundSettings::phaseScale() const {
    return scale(phaseLimit, phaseBins);
}

} // namespace vvx::engine::model
