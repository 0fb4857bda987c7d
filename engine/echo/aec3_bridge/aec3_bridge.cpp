#include "engine/echo/aec3_bridge/aec3_bridge.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>
#include <vector>

struct Aec3Handle {
    std::unique_ptr<webrtc::AudioProcessing> processing;
    webrtc::StreamConfig stream;
    std::vector<float> scratch; // target of the processed reference, which nobody reads
};

namespace {

using webrtc::AudioProcessing;

// Echo cancellation only: extended filter and delay-agnostic mode because the reference comes
// from a monitor of the sound server, whose delay to the microphone is unknown and drifts; the
// high-pass filter stays on; noise suppression and every gain control are off so the voice
// reaches the protection stage unaltered.
std::unique_ptr<AudioProcessing> makeProcessing(int rate) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    std::unique_ptr<AudioProcessing> processing(AudioProcessing::Create(config));
    if (!processing) return nullptr;

    webrtc::ProcessingConfig streams;
    for (auto& stream : streams.streams)
        stream = webrtc::StreamConfig(rate, 1);
    const int statuses[] = {
        processing->Initialize(streams),
        processing->high_pass_filter()->Enable(true),
        processing->noise_suppression()->Enable(false),
        processing->gain_control()->Enable(false),
        processing->echo_control_mobile()->Enable(false),
        processing->echo_cancellation()->enable_drift_compensation(false),
        processing->echo_cancellation()->Enable(true),
    };
    for (int status : statuses) {
        if (status != AudioProcessing::kNoError) return nullptr;
    }
    return processing;
}

} // namespace

extern "C" Aec3Handle* aec3_create(uint32_t sampleRate) {
    if (sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) return nullptr;
    const int rate = static_cast<int>(sampleRate);
    auto processing = makeProcessing(rate);
    if (!processing) return nullptr;
    auto* handle = new Aec3Handle{std::move(processing), webrtc::StreamConfig(rate, 1), {}};
    handle->scratch.assign(handle->stream.num_frames(), 0.f);
    return handle;
}

extern "C" void aec3_destroy(Aec3Handle* handle) {
    delete handle;
}

extern "C" int aec3_render(Aec3Handle* handle, const float* frame) {
    const float* source[] = {frame};
    float* destination[] = {handle->scratch.data()};
    return handle->processing->ProcessReverseStream(source, handle->stream, handle->stream,
                                                    destination);
}

extern "C" int aec3_capture(Aec3Handle* handle, float* frame) {
    // Delay-agnostic mode estimates the delay itself; the reported one only has to be valid.
    handle->processing->set_stream_delay_ms(0);
    const float* source[] = {frame};
    float* destination[] = {frame};
    return handle->processing->ProcessStream(source, handle->stream, handle->stream, destination);
}
