#include "engine/io/StreamResampler.h"

#include "engine/EngineError.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace vvx::engine {
namespace {

// Fractions of the lower rate's Nyquist frequency.
constexpr double kPassbandEnd = 0.9;
constexpr double kStopbandBegin = 1.1;
// log2 of the transform size soxr filters with. It sets how much it gathers before it yields;
// for this filter 128 points give the same output and hold-back as 256 at two thirds of the
// cost per 10 ms block, and fewer gain nothing (bench/ResamplerBench.cpp).
constexpr unsigned kLog2DftSize = 7;
// More input than the filter ever holds back with these settings (a few hundred samples).
constexpr double kHeldBackInput = 2048;

bool usableRate(double rate) {
    return std::isfinite(rate) && rate > 0;
}

} // namespace

void StreamResampler::Deleter::operator()(soxr* converter) const noexcept {
    soxr_delete(converter);
}

StreamResampler::StreamResampler(double fromRate, double toRate, Phase phase)
    : ratio_(toRate / fromRate) {
    // A rate of 0 would give a converter that never yields a sample: a session fed through it
    // would look alive while sending nothing.
    if (!usableRate(fromRate) || !usableRate(toRate)) {
        std::ostringstream message;
        message << "invalid sample rate: " << fromRate << " Hz to " << toRate << " Hz";
        throw EngineError(message.str());
    }
    if (fromRate == toRate) return;
    if (const int factor = PolyphaseResampler::factorOf(fromRate, toRate);
        factor > 0 && phase == Phase::minimum) {
        polyphase_ = std::make_unique<PolyphaseResampler>(factor, toRate > fromRate);
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(
        SOXR_HQ | (phase == Phase::minimum ? SOXR_MINIMUM_PHASE : SOXR_LINEAR_PHASE), 0);
    quality.passband_end = kPassbandEnd;
    quality.stopband_begin = kStopbandBegin;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = runtime.log2_large_dft_size = kLog2DftSize;
    soxr_error_t error = nullptr;
    converter_.reset(soxr_create(fromRate, toRate, 1, &error, &io, &quality, &runtime));
    if (error || !converter_) throw EngineError(std::string("resampler: ") + soxr_strerror(error));
}

StreamResampler::~StreamResampler() = default;
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;

std::size_t StreamResampler::maxOutput(std::size_t inputCount) const noexcept {
    if (!converter_ && !polyphase_) return inputCount;
    return static_cast<std::size_t>(
               std::ceil(ratio_ * (static_cast<double>(inputCount) + kHeldBackInput))) +
           64;
}

std::vector<float> StreamResampler::process(std::span<const float> input) {
    if (!converter_ && !polyphase_) return {input.begin(), input.end()};
    if (polyphase_) {
        std::vector<float> output(maxOutput(input.size()));
        output.resize(process(input, output));
        return output;
    }
    // Sized by this piece, not by maxOutput: what the filter holds back counts in the source
    // rate, so at a low one maxOutput reserves thousands of times the piece's own share.
    std::vector<float> output(
        static_cast<std::size_t>(std::ceil(ratio_ * static_cast<double>(input.size()))) + 64);
    std::size_t used = 0, made = 0;
    for (;;) {
        const Progress step = convert(input.subspan(used), std::span(output).subspan(made));
        used += step.used;
        made += step.made;
        // Room to spare: the piece is taken and all it yields handed over.
        if (made < output.size()) break;
        output.resize(output.size() * 2);
    }
    output.resize(made);
    return output;
}

std::size_t StreamResampler::process(std::span<const float> input,
                                     std::span<float> output) noexcept {
    if (polyphase_) {
        // Only as much input as the output has room for, as with the library's converter.
        const double fits = ratio_ > 1 ? static_cast<double>(output.size()) / ratio_
                                       : (static_cast<double>(output.size()) - 1) / ratio_;
        const auto count = std::min(input.size(), static_cast<std::size_t>(std::max(fits, 0.0)));
        return polyphase_->process(input.first(count), output);
    }
    if (!converter_) {
        const std::size_t count = std::min(input.size(), output.size());
        std::copy_n(input.begin(), count, output.begin());
        return count;
    }
    return convert(input, output).made;
}

StreamResampler::Progress StreamResampler::convert(std::span<const float> input,
                                                   std::span<float> output) noexcept {
    std::size_t used = 0, made = 0;
    // Never a null input: that would tell the converter the stream has ended and make it flush
    // the samples it holds back for the next piece. An empty one hands over what it has made.
    static constexpr float kNone = 0.0f;
    const float* from = input.empty() ? &kNone : input.data();
    while (made < output.size()) {
        std::size_t inDone = 0, outDone = 0;
        const soxr_error_t error =
            soxr_process(converter_.get(), from + used, input.size() - used, &inDone,
                         output.data() + made, output.size() - made, &outDone);
        used += inDone;
        made += outDone;
        if (error) break;
        if (used == input.size() && made < output.size()) break;
        if (inDone == 0 && outDone == 0) break;
    }
    return {used, made};
}

} // namespace vvx::engine
