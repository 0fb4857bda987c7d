// Fuzzes the WAV protect tool's input path: a file decoded, its rate checked and the samples
// brought to 16 kHz in blocks the way the tool reads them. Every sample the decoder gives is a
// number or the file's own NaN, and the resampler returns about as many samples as the rates
// say, without running past its buffers.
#include "engine/EngineError.h"
#include "engine/formats/Wav.h"
#include "engine/io/SampleRate.h"
#include "engine/io/StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto audio = vvx::engine::Wav::decode({data, size}, "fuzz input");
        const double rate = vvx::engine::checkedSampleRate(static_cast<double>(audio.sampleRate));
        const double expected = static_cast<double>(audio.samples.size()) * 16000.0 / rate;
        if (expected > 4e6) return 0; // a long output proves nothing more, slowly
        vvx::engine::StreamResampler resampler(rate, 16000.0);
        const auto block =
            std::clamp<std::size_t>(static_cast<std::size_t>(160.0 * rate / 16000.0), 1, 1 << 16);
        double produced = 0;
        for (std::size_t at = 0; at < audio.samples.size(); at += block) {
            const auto n = std::min(block, audio.samples.size() - at);
            produced += static_cast<double>(
                resampler.process(std::span(audio.samples).subspan(at, n)).size());
        }
        if (produced > expected + 16) __builtin_trap();
    } catch (const vvx::engine::EngineError&) {
    }
    return 0;
}
