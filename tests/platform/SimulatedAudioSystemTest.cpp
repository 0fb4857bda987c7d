/*
 * Tests an audio system simulated in memory. Tests edit its device table directly and read it back
 * through the same interface a server-backed system offers. Changes queue listener calls on each
 * listener's executor. Injected failures hit the next matching call, and streams are driven by
 * hand with pushInput, renderOutput and fail. The helpers build a mono 48 kHz input device, a
 * stereo 44.1 kHz output device and a 48 kHz stream request.
 */
#include "platform/SimulatedAudioSystem.h"
#include "platform/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vvx::platform;
using Sim = SimulatedAudioSystem;

namespace {

// An input-only device: it has one input channel, and outputChannels keeps its default.
AudioDeviceInfo mic(std::string name = "Desk Mic") {
    AudioDeviceInfo info;
    info.uid = "alsa_input.desk";
    info.name = std::move(name);
    info.inputChannels = 1;
    info.sampleRate = 48000;
    return info;
}

AudioDeviceInfo speakers() {
    AudioDeviceInfo info;
    info.uid = "alsa_output.speakers";
    info.name = "Speakers";
    info.outputChannels = 2;
    info.sampleRate = 44100;
    return info;
}

// Always asks for 48 kHz. The speakers run at 44100 and still open at this rate below, so the
// simulator does not match request rates against device rates.
StreamRequest request(Direction direction, std::uint32_t device, int channels = 1) {
    StreamRequest r;
    r.direction = direction;
    r.deviceId = device;
    r.sampleRate = 48000;
    r.channels = channels;
    r.name = "test";
    return r;
}

} // namespace

// addDevice assigns nonzero ids, keeps insertion order and accepts a preset id, but throws
// invalid_argument on an id already in use. updateDevice matches by id.
TEST(SimulatedAudioSystem, TableEditsAreWhatTheInterfaceReads) {
    Sim sim;
    const auto m = sim.addDevice(mic());
    const auto s = sim.addDevice(speakers());
    EXPECT_NE(m, 0u);
    EXPECT_NE(m, s);
    ASSERT_EQ(sim.devices().size(), 2u);
    EXPECT_EQ(sim.devices()[0].name, "Desk Mic");
    EXPECT_EQ(sim.deviceIdForUID("alsa_output.speakers"), s);
    EXPECT_FALSE(sim.deviceIdForUID("nope"));
    EXPECT_EQ(sim.addDevice([] {
        auto i = mic("Fixed");
        i.id = 73;
        return i;
    }()),
              73u);
    EXPECT_THROW(sim.addDevice([] {
        auto i = mic();
        i.id = 73;
        return i;
    }()),
                 std::invalid_argument);

    auto renamed = *sim.device(m);
    renamed.name = "Other";
    sim.updateDevice(renamed);
    EXPECT_EQ(sim.device(m)->name, "Other");

    EXPECT_FALSE(sim.defaultDevice(Direction::input));
    sim.setDefault(Direction::input, m);
    sim.removeDevice(m);
    EXPECT_FALSE(sim.device(m));
    // setDefault is a table edit, so removing the device leaves the default id in place.
    EXPECT_EQ(sim.defaultDevice(Direction::input), m) << "a default may point at a gone device";

    EXPECT_EQ(sim.isRecordedByAnotherClient(s), false);
    sim.setRecordedByAnotherClient(s, std::nullopt);
    EXPECT_EQ(sim.isRecordedByAnotherClient(s), std::nullopt);
    // Recording by another client is three-state: false, true or unknown. An unknown device id
    // reads as unknown.
    EXPECT_EQ(sim.isRecordedByAnotherClient(999), std::nullopt);
}

// setDefaultDevice returns a status: noSuchDevice both for an output device given as input and for
// an unknown id, and 0 on success.
TEST(SimulatedAudioSystem, SetDefaultDeviceChecksTheDirection) {
    Sim sim;
    const auto m = sim.addDevice(mic());
    const auto s = sim.addDevice(speakers());
    EXPECT_EQ(sim.setDefaultDevice(Direction::input, s), Sim::noSuchDevice);
    EXPECT_EQ(sim.setDefaultDevice(Direction::input, 999), Sim::noSuchDevice);
    EXPECT_EQ(sim.setDefaultDevice(Direction::input, m), 0);
    EXPECT_EQ(sim.defaultDevice(Direction::input), m);
}

// Without setVolumeControl, volume is empty and setVolume returns false. Once a control exists,
// NaN is refused and 7.0 is clamped to 1.0.
TEST(SimulatedAudioSystem, VolumeOnlyWhereThereIsAControl) {
    Sim sim;
    const auto s = sim.addDevice(speakers());
    EXPECT_FALSE(sim.volume(s, Direction::output));
    EXPECT_FALSE(sim.setVolume(s, Direction::output, 0.5f));
    EXPECT_FALSE(sim.volume(s, Direction::output));

    sim.setVolumeControl(s, Direction::output, 0.25f);
    EXPECT_TRUE(sim.setVolume(s, Direction::output, 1.0f));
    EXPECT_EQ(sim.volume(s, Direction::output), 1.0f);
    EXPECT_FALSE(sim.volume(s, Direction::input)) << "directions are separate";
    EXPECT_FALSE(sim.setVolume(s, Direction::output, NAN));
    EXPECT_TRUE(sim.setVolume(s, Direction::output, 7.0f));
    EXPECT_EQ(sim.volume(s, Direction::output), 1.0f);
}

// Each listener appends its tag to the trace. Adding the speakers gives L, the first setDefault
// gives I, the control on m gives P and m's recording gives R. That makes "LIPR": no O, because
// the output default is untouched, and nothing for the other mic.
TEST(SimulatedAudioSystem, ListenersFireOnTheirExecutorForTheirEventOnly) {
    Sim sim;
    ManualExecutor ex;
    const auto m = sim.addDevice(mic());
    const auto other = sim.addDevice(mic("Other"));
    std::string trace;
    auto add = [&](AudioEvent e, std::uint32_t id, std::string tag) {
        auto r = sim.addListener(e, id, ex, [&trace, tag] { trace += tag; });
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.token, 0u);
        return r.token;
    };
    const auto list = add(AudioEvent::deviceList, 0, "L");
    add(AudioEvent::defaultInput, 0, "I");
    add(AudioEvent::defaultOutput, 0, "O");
    add(AudioEvent::deviceProperties, m, "P");
    add(AudioEvent::recordedByAnotherClient, m, "R");
    add(AudioEvent::serverLost, 0, "X");
    EXPECT_EQ(sim.listenerCount(), 6u);

    sim.addDevice(speakers());
    sim.setDefault(Direction::input, m);
    sim.setDefault(Direction::input, m); // unchanged: no event
    sim.setVolumeControl(m, Direction::input, 0.5f);
    sim.setVolumeControl(other, Direction::input, 0.5f); // another device
    sim.setRecordedByAnotherClient(m, true);
    sim.setRecordedByAnotherClient(other, true);
    // Listener calls are posted to the executor and run only when runPending drains it.
    EXPECT_EQ(trace, "") << "nothing runs inside the change";
    ex.runPending();
    EXPECT_EQ(trace, "LIPR");

    trace.clear();
    // With the list listener removed, removeDevice fires nothing, and only loseServer's X is seen.
    sim.removeListener(list);
    EXPECT_EQ(sim.listenerCount(), 5u);
    sim.removeDevice(other);
    sim.loseServer();
    ex.runPending();
    EXPECT_EQ(trace, "X");
}

// Each injected failure is used up by the first matching call and then cleared. Listener failures
// match by event, so the deviceList call passes.
TEST(SimulatedAudioSystem, InjectedFailuresHitTheNextMatchingCallOnce) {
    Sim sim;
    ManualExecutor ex;
    const auto m = sim.addDevice(mic());

    sim.failNextSetDefault(-10);
    EXPECT_EQ(sim.setDefaultDevice(Direction::input, m), -10);
    EXPECT_FALSE(sim.defaultDevice(Direction::input));
    EXPECT_EQ(sim.setDefaultDevice(Direction::input, m), 0);

    sim.failNextAddListener(AudioEvent::defaultInput, -1);
    EXPECT_EQ(sim.addListener(AudioEvent::deviceList, 0, ex, [] {}).status, 0);
    const auto failed = sim.addListener(AudioEvent::defaultInput, 0, ex, [] {});
    EXPECT_EQ(failed.status, -1);
    // A failed listener gets token 0 and is not counted, so two listeners remain.
    EXPECT_EQ(failed.token, 0u);
    EXPECT_EQ(sim.addListener(AudioEvent::defaultInput, 0, ex, [] {}).status, 0);
    EXPECT_EQ(sim.listenerCount(), 2u);

    // A failed open reports the step name and the status, and leaves no live stream.
    sim.failNextOpenStream("set buffer attributes", -3);
    auto opened = sim.openStream(request(Direction::input, m), {[](const InputBlock&) {}, {}});
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure.step, "set buffer attributes");
    EXPECT_EQ(opened.failure.status, -3);
    EXPECT_EQ(sim.liveStreamCount(), 0u);

    opened = sim.openStream(request(Direction::input, m), {[](const InputBlock&) {}, {}});
    ASSERT_TRUE(opened.stream);
    EXPECT_FALSE(opened.failure);
    sim.failNextStart(-16);
    const auto start = opened.stream->start();
    EXPECT_EQ(start.step, "start");
    EXPECT_EQ(start.status, -16);
    // The start failure is used once, so the second start returns an empty failure.
    EXPECT_FALSE(opened.stream->start());
}

// Checks that mirror a server: an unknown id, or a device of the wrong direction, gives
// noSuchDevice, and so does a monitor request on a source. A zero rate, or only an input callback
// for an output stream, gives invalidArgument.
TEST(SimulatedAudioSystem, OpenStreamRefusesWhatAServerWould) {
    Sim sim;
    const auto m = sim.addDevice(mic());
    const auto s = sim.addDevice(speakers());
    const StreamCallbacks in{[](const InputBlock&) {}, {}};
    const StreamCallbacks out{{}, [](const OutputBlock&) {}};
    struct Case {
        const char* what;
        StreamRequest request;
        StreamCallbacks callbacks;
        AudioStatus status;
    };
    auto bad = request(Direction::input, m);
    bad.sampleRate = 0;
    auto monitorOfMic = request(Direction::input, m);
    monitorOfMic.monitor = true;
    for (const auto& c : {
             Case{"no such device", request(Direction::input, 999), in, Sim::noSuchDevice},
             Case{"record from a sink", request(Direction::input, s), in, Sim::noSuchDevice},
             Case{"play into a source", request(Direction::output, m), out, Sim::noSuchDevice},
             Case{"monitor of a source", monitorOfMic, in, Sim::noSuchDevice},
             Case{"rate 0", bad, in, Sim::invalidArgument},
             Case{"no callback", request(Direction::output, s), in, Sim::invalidArgument},
         }) {
        auto opened = sim.openStream(c.request, c.callbacks);
        EXPECT_FALSE(opened.stream) << c.what;
        EXPECT_EQ(opened.failure.status, c.status) << c.what;
    }
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}

// The stereo request makes 6 samples into 3 frames. pushInput returns false before start, after
// stop and after fail. fail stores the status that start then returns. Dropping the handle removes
// the stream from the live count and from lastStream.
TEST(SimulatedAudioSystem, InputStreamDeliversPushedBlocksOnlyWhileRunning) {
    Sim sim;
    const auto m = sim.addDevice(mic());
    std::vector<InputBlock> seen;
    std::vector<float> copied;
    const auto onInput = [&](const InputBlock& b) {
        seen.push_back(b);
        // Copies frames × 2 samples because the request is stereo.
        if (b.samples) copied.assign(b.samples, b.samples + b.frames * 2);
    };
    auto opened = sim.openStream(request(Direction::input, m, 2), {onInput, {}});
    ASSERT_TRUE(opened.stream);
    auto* stream = sim.lastStream();
    ASSERT_EQ(stream, opened.stream.get());
    EXPECT_EQ(stream->request().channels, 2);

    const std::vector<float> block{1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(stream->pushInput(block, 10)) << "not started";
    ASSERT_FALSE(stream->start());
    EXPECT_TRUE(stream->pushInput(block, 10));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frames, 3);
    EXPECT_EQ(seen[0].hostTimeNanos, 10);
    EXPECT_EQ(copied, block);
    // A null block of 4 frames at time 20 is delivered with null samples.
    EXPECT_TRUE(stream->pushInput(nullptr, 4, 20));
    EXPECT_EQ(seen[1].samples, nullptr);

    stream->stop();
    EXPECT_FALSE(stream->pushInput(block));
    stream->start();
    stream->fail(-11);
    EXPECT_EQ(opened.stream->failure(), -11);
    EXPECT_FALSE(stream->pushInput(block));
    EXPECT_EQ(opened.stream->start().status, -11);
    EXPECT_EQ(seen.size(), 2u);

    opened.stream.reset();
    EXPECT_EQ(sim.liveStreamCount(), 0u);
    EXPECT_EQ(sim.lastStream(), nullptr);
}

// 4 frames × 2 channels gives 8 samples. The buffer is prefilled with NaN, so the one sample the
// callback skips is visible. Before start, rendering returns nothing.
TEST(SimulatedAudioSystem, OutputStreamRendersWhatTheCallbackWrites) {
    Sim sim;
    const auto s = sim.addDevice(speakers());
    const auto onOutput = [](const OutputBlock& b) {
        // Leaves the last sample unwritten.
        for (std::int64_t i = 0; i + 1 < b.frames * b.channels; ++i)
            b.samples[i] = float(i);
    };
    auto opened = sim.openStream(request(Direction::output, s, 2), {{}, onOutput});
    ASSERT_TRUE(opened.stream);
    auto* stream = sim.lastStream();
    EXPECT_TRUE(stream->renderOutput(4).empty()) << "not started";
    opened.stream->start();
    const auto out = stream->renderOutput(4);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[6], 6.0f);
    EXPECT_TRUE(std::isnan(out[7])) << "unwritten samples stand out";
}

// A monitor request with device 0 follows the default output, so it reports the speakers. Removing
// the mic kills only its stream, with streamKilled. loseServer fails the remaining stream with the
// given status, clears devices and defaults, and refuses later calls. restoreServer brings back
// one device, the speakers, since the mic was removed.
TEST(SimulatedAudioSystem, StreamsFailWhenTheirDeviceOrTheServerGoes) {
    Sim sim;
    const auto m = sim.addDevice(mic());
    const auto s = sim.addDevice(speakers());
    sim.setDefault(Direction::output, s);
    const StreamCallbacks in{[](const InputBlock&) {}, {}};
    auto onMic = sim.openStream(request(Direction::input, m), in).stream;
    auto monitorReq = request(Direction::input, 0);
    monitorReq.monitor = true;
    auto monitor = sim.openStream(monitorReq, in).stream;
    ASSERT_TRUE(onMic && monitor);
    EXPECT_EQ(sim.liveStreamCount(), 2u);
    EXPECT_EQ(monitor->currentDevice(), s);
    EXPECT_EQ(onMic->currentDevice(), m);

    sim.removeDevice(m);
    EXPECT_EQ(onMic->failure(), Sim::streamKilled);
    EXPECT_EQ(monitor->failure(), 0);

    sim.loseServer(-6);
    EXPECT_EQ(monitor->failure(), -6);
    EXPECT_TRUE(sim.devices().empty());
    EXPECT_FALSE(sim.device(s));
    EXPECT_FALSE(sim.defaultDevice(Direction::output));
    EXPECT_NE(sim.setDefaultDevice(Direction::output, s), 0);
    EXPECT_FALSE(sim.openStream(monitorReq, in).stream);
    sim.restoreServer();
    EXPECT_EQ(sim.devices().size(), 1u);

    onMic.reset();
    monitor.reset();
    // Streams stay live until their handles are dropped, even after their device or the server has
    // gone.
    EXPECT_EQ(sim.liveStreamCount(), 0u);
}
