#include "engine/io/StreamResampler.h"

#include "engine/EngineError.h"

#include <soxr.h>

#include <cmath>
#include <sstream>

namespace vvx::engine {
namespace {

bool usableRate(double rate) {
    return std::isfinite(rate) && rate > 0;
}

} // namespace

void StreamResampler::Deleter::operator()(soxr* converter) const noexcept {
    soxr_delete(converter);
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
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    converter_.reset(soxr_create(fromRate, toRate, 1, &error, &io, &quality, &runtime));
    if (error || !converter_) throw EngineError(std::string("resampler: ") + soxr_strerror(error));
}

StreamResampler::~StreamResampler() = default;
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;

std::vector<float> StreamResampler::process(std::span<const float> input) {
    if (!converter_) return {input.begin(), input.end()};
    std::vector<float> output;
    if (input.empty()) return output;
    const auto chunk = static_cast<std::size_t>(ratio_ * static_cast<double>(input.size())) + 64;
    std::size_t used = 0;
    for (;;) {
        const std::size_t before = output.size();
        output.resize(before + chunk);
        std::size_t inDone = 0, outDone = 0;
        // Never a null input: that would tell the converter the stream has ended and make it
        // flush the samples it holds back for the next piece.
        const soxr_error_t error =
            soxr_process(converter_.get(), input.data() + used, input.size() - used, &inDone,
                         output.data() + before, chunk, &outDone);
        output.resize(before + outDone);
        used += inDone;
        if (error) break;
        if (used == input.size() && outDone < chunk) break;
        if (inDone == 0 && outDone == 0) break;
    }
    return output;
}

} // namespace vvx::engine
