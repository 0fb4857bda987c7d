#include "engine/io/StreamResampler.h"

#include "engine/EngineError.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vvx::engine {
namespace {

constexpr int kQuality = 8;
// The converter counts rates in whole hertz as 32-bit numbers.
constexpr double kHighestRate = 10'000'000;

bool usableRate(double rate) {
    return std::isfinite(rate) && rate > 0 && rate <= kHighestRate;
}

} // namespace

void StreamResampler::Deleter::operator()(SpeexResamplerState_* converter) const noexcept {
    speex_resampler_destroy(converter);
}

StreamResampler::StreamResampler(double fromRate, double toRate) : ratio_(toRate / fromRate) {
    // A rate of 0 would give a converter that never yields a sample: a session fed through it
    // would look alive while sending nothing.
    if (!usableRate(fromRate) || !usableRate(toRate)) {
        std::ostringstream message;
        message << "invalid sample rate: " << fromRate << " Hz to " << toRate << " Hz";
        throw EngineError(message.str());
    }
    if (fromRate == toRate) return;
    // Nominal rates are whole hertz; a fraction of one would be a drift of a few parts per
    // million, which the output unit's trimming absorbs anyway.
    int error = RESAMPLER_ERR_SUCCESS;
    converter_.reset(speex_resampler_init(1, static_cast<spx_uint32_t>(std::lround(fromRate)),
                                          static_cast<spx_uint32_t>(std::lround(toRate)), kQuality,
                                          &error));
    if (error != RESAMPLER_ERR_SUCCESS || !converter_)
        throw EngineError(std::string("resampler: ") + speex_resampler_strerror(error));
}

StreamResampler::~StreamResampler() = default;
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;

std::size_t StreamResampler::maxOutput(std::size_t inputCount) const noexcept {
    if (!converter_) return inputCount;
    return static_cast<std::size_t>(std::ceil(ratio_ * static_cast<double>(inputCount))) + 2;
}

std::vector<float> StreamResampler::process(std::span<const float> input) {
    if (!converter_) return {input.begin(), input.end()};
    std::vector<float> output(maxOutput(input.size()));
    output.resize(process(input, output));
    return output;
}

std::size_t StreamResampler::process(std::span<const float> input,
                                     std::span<float> output) noexcept {
    if (!converter_) {
        const std::size_t count = std::min(input.size(), output.size());
        std::copy_n(input.begin(), count, output.begin());
        return count;
    }
    std::size_t used = 0, made = 0;
    while (used < input.size() && made < output.size()) {
        auto inCount = static_cast<spx_uint32_t>(input.size() - used);
        auto outCount = static_cast<spx_uint32_t>(output.size() - made);
        const int error = speex_resampler_process_float(converter_.get(), 0, input.data() + used,
                                                        &inCount, output.data() + made, &outCount);
        used += inCount;
        made += outCount;
        if (error != RESAMPLER_ERR_SUCCESS || (inCount == 0 && outCount == 0)) break;
    }
    return made;
}

} // namespace vvx::engine
