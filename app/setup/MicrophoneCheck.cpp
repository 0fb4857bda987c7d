/*
 * Tries a one-channel capture of a microphone and classifies the result. A missing device, or a
 * failure to open or start the stream, becomes failed, or refused when refusesMicrophone judges
 * the failure a denial; a stream that starts is stopped at once and counts as captured.
 */
#include "app/setup/MicrophoneCheck.h"

#include "platform/CaptureAccess.h"

namespace vvx::setup {
namespace {

MicrophoneCheck ended(const platform::AudioFailure& failure) {
    return {platform::refusesMicrophone(failure) ? MicrophoneCheck::Outcome::refused
                                                 : MicrophoneCheck::Outcome::failed,
            failure.step + " failed: " + platform::audioStatusText(failure.status) + " (" +
                std::to_string(failure.status) + ")"};
}

} // namespace

MicrophoneCheck checkMicrophone(platform::AudioSystem& audio,
                                std::optional<std::uint32_t> microphone) {
    if (!microphone) microphone = audio.defaultDevice(platform::Direction::input);
    const auto device = microphone ? audio.device(*microphone) : std::nullopt;
    if (!device || device->inputChannels < 1 || device->sampleRate < 1)
        return {MicrophoneCheck::Outcome::failed, "no microphone to try"};
    platform::StreamRequest request;
    request.direction = platform::Direction::input;
    request.deviceId = device->id;
    request.sampleRate = device->sampleRate;
    request.channels = 1;
    request.name = "Veilvox microphone check";
    // Captured blocks are discarded; only opening and starting tell anything.
    auto opened = audio.openStream(request, {[](const platform::InputBlock&) {}, {}});
    if (opened.failure) return ended(opened.failure);
    const auto started = opened.stream->start();
    // Stopped before the start result is inspected, so a started stream is stopped whether or not
    // starting reported a failure.
    opened.stream->stop();
    if (started) return ended(started);
    return {MicrophoneCheck::Outcome::captured, device->name};
}

} // namespace vvx::setup
