/*
 * Checks watchCaptureAccess on streams from a simulated audio system that can be made to fail its
 * next open or start with a chosen status and stage. The observer must hear true when a microphone
 * capture is denied access at opening or at starting, and false when it starts. It must hear
 * nothing for a denial at the connection stage, for other failures, for a monitor of the default
 * sink or for playback. The stream's start result passes through unchanged.
 */
#include "platform/CaptureAccess.h"

#include "platform/SimulatedAudioSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vvx::platform {
namespace {

StreamCallbacks silent() {
    return {[](const InputBlock&) {}, [](const OutputBlock&) {}};
}

AudioDeviceInfo microphone() {
    AudioDeviceInfo info;
    info.uid = info.name = "Microphone";
    info.inputChannels = 1;
    info.sampleRate = 48000;
    return info;
}

TEST(CaptureAccess, RefusedAndStartedCapturesReachTheObserver) {
    struct Case {
        const char* name;
        bool monitor;
        AudioStatus openFailure, startFailure;
        std::vector<bool> reports; // true: refused
        // Failures are injected at the device stage unless a case says otherwise; only the
        // stale-cookie case moves one to connect.
        StreamStage openStage = StreamStage::device;
    } cases[] = {
        {"a capture that starts", false, 0, 0, {false}},
        {"refused at start", false, 0, kAccessDenied, {true}},
        {"refused at opening", false, kAccessDenied, 0, {true}},
        {"a connection turned away (a stale cookie) is no microphone refusal",
         false,
         kAccessDenied,
         0,
         {},
         StreamStage::connect},
        {"another failure says nothing of access",
         false,
         0,
         SimulatedAudioSystem::noSuchDevice,
         {}},
        {"a monitor of what the computer plays is no microphone", true, 0, kAccessDenied, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedAudioSystem audio;
        const auto id = audio.addDevice(microphone());
        std::vector<bool> reports;
        auto observer =
            std::make_shared<const CaptureAccessObserver>([&](bool r) { reports.push_back(r); });
        StreamRequest request;
        request.direction = Direction::input;
        request.deviceId = c.monitor ? 0 : id; // a monitor of the default sink
        request.monitor = c.monitor;
        request.sampleRate = 48000;
        // A zero status means no failure is injected for that step.
        if (c.openFailure)
            audio.failNextOpenStream("pa_stream_connect_record", c.openFailure, c.openStage);
        if (c.startFailure) audio.failNextStart(c.startFailure);
        auto opened = watchCaptureAccess(audio.openStream(request, silent()), request, observer);
        // When opening fails there is no stream to start, so any report must already have come
        // from the open.
        if (opened.stream) {
            const auto failure = opened.stream->start();
            EXPECT_EQ(failure.status, c.startFailure) << "the outcome is passed on unchanged";
        }
        EXPECT_EQ(reports, c.reports);
    }
}

TEST(CaptureAccess, PlaybackAndUnwatchedStreamsAreLeftAlone) {
    SimulatedAudioSystem audio;
    AudioDeviceInfo speakers;
    speakers.uid = speakers.name = "Speakers";
    speakers.outputChannels = 2;
    speakers.sampleRate = 48000;
    StreamRequest request;
    request.direction = Direction::output;
    request.deviceId = audio.addDevice(speakers);
    request.sampleRate = 48000;
    int calls = 0;
    auto observer = std::make_shared<const CaptureAccessObserver>([&](bool) { ++calls; });
    auto opened = watchCaptureAccess(audio.openStream(request, silent()), request, observer);
    ASSERT_TRUE(opened.stream);
    EXPECT_FALSE(opened.stream->start());
    // An output stream never reaches the observer, even after it starts.
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace vvx::platform
