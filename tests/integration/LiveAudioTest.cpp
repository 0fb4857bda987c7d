// Live protection and pass-through on a private audio server: a spoken voice written into the
// pipe microphone comes back out of "Veilvox_Mic", recorded the way a meeting app would.

#include "engine/io/AudioDevice.h"
#include "engine/io/InputUnit.h"
#include "engine/io/OutputUnit.h"
#include "engine/io/SPSCRing.h"
#include "engine/io/SampleRate.h"
#include "engine/io/StreamResampler.h"
#include "engine/session/LiveProtection.h"
#include "engine/session/PassThrough.h"
#include "engine/stage/FrameStage.h"
#include "engine/stage/ProtectionLevel.h"
#include "engine/stage/Random.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "tests/support/Alignment.h"
#include "tests/support/PrivateServerTest.h"
#include "tests/support/WaitFor.h"
#include "tools/lib/Speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vvx::engine {
namespace {

using testing::rms;

constexpr std::size_t rate = 48000;
// What comes out is judged here, not how soon (the live latency benchmark measures that): the
// path keeps a cushion that rides out blocks delivered late on a busy machine, and has no
// high-water mark, so a backlog left by a late burst stays as delay instead of being trimmed
// (the output unit's own tests cover the trim). Every frame the path dropped is then a fault.
constexpr double startDelayMs = 150, highWaterMs = 0;

// Two phrases with a pause between them over a faint noise floor, made at 16 kHz and brought to
// 48 kHz, so it holds nothing that the engine's 16 kHz path would have to remove.
struct Voice {
    std::vector<float> samples;
    std::size_t phrase1Begin, phrase1End, phrase2Begin, phrase2End;
};

const Voice& voice() {
    static const Voice made = [] {
        const auto first = tools::speak("en", "Please send the quarterly figures before Friday");
        const auto second = tools::speak("en", "and call me back about the recovery tests");
        std::vector<float> at16k(8000);
        const auto append = [&](const std::vector<float>& phrase) {
            const auto begin = at16k.size();
            at16k.insert(at16k.end(), phrase.begin(), phrase.end());
            return std::pair(begin, at16k.size());
        };
        const auto [b1, e1] = append(first);
        at16k.resize(at16k.size() + 16000);
        const auto [b2, e2] = append(second);
        at16k.resize(at16k.size() + 16000);
        std::uint64_t seed = 11;
        const auto floor = gaussianNoise(static_cast<std::int64_t>(at16k.size()), seed);
        for (std::size_t i = 0; i < at16k.size(); ++i)
            at16k[i] = 0.7f * at16k[i] + 0.001f * floor[i];
        StreamResampler up(16000, rate);
        auto at48k = up.process(at16k);
        // The resampler holds back its delay; that tail is silence here and not needed.
        return Voice{std::move(at48k), 3 * b1, 3 * e1, 3 * b2, 3 * e2};
    }();
    return made;
}

// The voice as the protection path's converters carry it to 16 kHz and back (their phase is
// minimum, so the waveform is theirs, not the input's): what protection at level 0 gives back.
const std::vector<float>& convertedVoice() {
    static const std::vector<float> converted = [] {
        StreamResampler down(rate, 16000, StreamResampler::Phase::minimum);
        StreamResampler up(16000, rate, StreamResampler::Phase::minimum);
        auto out = up.process(down.process(voice().samples));
        // Pushes out what the converters hold back; the alignment finds their delay.
        const auto tail = up.process(down.process(std::vector<float>(rate / 10, 0.0f)));
        out.insert(out.end(), tail.begin(), tail.end());
        out.resize(voice().samples.size());
        return out;
    }();
    return converted;
}

// What the path and the recorder counted while the voice went through: a failed judgement
// says whether audio was trimmed, came late or did not fit a ring.
struct Recording {
    std::vector<float> samples;
    std::string counters;
};

std::string outputCounters(const OutputUnit& output) {
    return "output: " + std::to_string(output.underruns()) + " underruns, " +
           std::to_string(output.trimmed()) + " frames trimmed, " +
           std::to_string(output.catchUps()) + " catch-ups";
}

class LiveAudioTest : public testing::PrivateServerTest {
  protected:
    // The path between the microphone and "Veilvox_Feed", as the recording drives and reads it.
    struct Path {
        std::function<void()> start, stop;
        std::function<std::int64_t()> backlog; // frames the path holds and has yet to play
        std::function<std::string()> counters;
    };

    // Records "Veilvox_Mic" while the voice is written into the microphone at the pace a real
    // one delivers it, with the path running between start and stop.
    Recording recordThrough(const Path& path) {
        const auto& samples = voice().samples;
        // Room for the whole run, so nothing needs draining while it lasts.
        auto recording = std::make_shared<SPSCRing>(static_cast<std::int64_t>(rate) * 60);
        InputUnit recorder(system, device("Veilvox_Mic"), recording);
        recorder.start();
        path.start();
        // An idle null sink serves a new stream only after its current block, up to two
        // seconds; the voice starts once the path has played steadily for a while.
        const auto heard = [&] { return static_cast<std::size_t>(recorder.framesIn()); };
        EXPECT_TRUE(testing::waitFor([&] { return heard() >= rate / 2; }))
            << "the path never reached the virtual microphone";
        const std::size_t before = heard();
        auto next = std::chrono::steady_clock::now();
        constexpr std::size_t chunk = rate / 100;
        for (std::size_t at = 0; at < samples.size(); at += chunk) {
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
            const auto end = std::min(samples.size(), at + chunk);
            server.writeMicrophone(
                std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        // The last phrase comes through: the recording runs past the voice by what the path
        // still holds and then some.
        const auto held = static_cast<std::size_t>(std::max<std::int64_t>(path.backlog(), 0));
        EXPECT_TRUE(testing::waitFor([&] {
            return heard() >= before + samples.size() + held + rate;
        })) << "the recording stalled";
        path.stop();
        recorder.stop();
        std::vector<float> recorded(static_cast<std::size_t>(recording->available()));
        recorded.resize(static_cast<std::size_t>(
            recording->read(recorded.data(), static_cast<std::int64_t>(recorded.size()))));
        // A starved machine makes the path late now and then, and the server fills in silence;
        // the voice over its noise floor is never exactly zero, so that silence can go.
        auto kept = testing::withoutInsertedSilence(recorded);
        const std::string counters =
            path.counters() + "; recorder: " + std::to_string(recorded.size()) + " frames, " +
            std::to_string(recorded.size() - kept.size()) + " inserted zeros closed up, " +
            std::to_string(recorder.overflows()) + " overflows";
        return Recording{std::move(kept), counters};
    }

    // Windows of 0.2 s of the reference between begin and end, each lined up with the
    // recording.
    static std::vector<testing::WindowMatch> windows(std::size_t begin, std::size_t end,
                                                     const std::vector<float>& recorded,
                                                     const std::vector<float>& reference) {
        return testing::matchWindows(reference, recorded, begin, end, rate / 5, rate / 10);
    }
    // The share of speech windows (not the faint floor between words) that meet a condition.
    template <class Condition>
    static double speechShare(const std::vector<testing::WindowMatch>& matches,
                              Condition condition) {
        int speech = 0, met = 0;
        for (const auto& w : matches) {
            if (rms(std::span(voice().samples).subspan(w.begin, rate / 5)) < 0.02) continue;
            ++speech;
            met += condition(w) ? 1 : 0;
        }
        return speech ? static_cast<double>(met) / speech : 0;
    }

    Recording protect(float level) {
        LiveProtection::Options options;
        options.protector = std::make_shared<FrameStage>(kDefaultBounds, level);
        options.inputDevice = device("Microphone");
        options.outputDevice = device("Veilvox_Feed");
        options.startDelayMs = startDelayMs;
        options.autoHighWater = false;
        options.highWaterMs = highWaterMs;
        LiveProtection session(system, options);
        return recordThrough(Path{
            [&] { session.start(); }, [&] { session.stop(); },
            [&] { return framesForMs(session.inputBacklogMs() + session.outputBufferMs(), rate); },
            [&] {
                const auto* input = session.input();
                return outputCounters(session.output()) + ", " +
                       std::to_string(session.outputDropped()) + " frames past its ring; input: " +
                       std::to_string(input ? input->overflows() : 0) + " overflows";
            }});
    }
};

TEST_F(LiveAudioTest, ProtectionAtLevelZeroGivesBackTheVoice) {
    const auto recorded = protect(0.0f);
    const auto matches =
        windows(voice().phrase1Begin, voice().phrase2End, recorded.samples, convertedVoice());
    EXPECT_GT(speechShare(matches, [](const auto& w) { return w.relativeError < 0.1; }), 0.85)
        << recorded.counters;
}

TEST_F(LiveAudioTest, ProtectionChangesTheSpeechAndLeavesThePauseAlone) {
    const auto recorded = protect(1.0f);
    const auto& v = voice();
    const auto matches = windows(v.phrase1Begin, v.phrase2End, recorded.samples, convertedVoice());
    EXPECT_GT(speechShare(matches, [](const auto& w) { return w.relativeError > 0.15; }), 0.9)
        << "speech must be reshaped; " << recorded.counters;
    EXPECT_GT(speechShare(matches, [](const auto& w) { return w.match.correlation > 0.3; }), 0.8)
        << "but stay the same voice; " << recorded.counters;
    for (const auto& w : windows(v.phrase1End + rate / 4, v.phrase2Begin - rate / 4,
                                 recorded.samples, convertedVoice()))
        EXPECT_LT(w.relativeError, 0.1)
            << "the pause at " << w.begin << " stays as it was; " << recorded.counters;
}

TEST_F(LiveAudioTest, PassThroughGivesBackTheVoiceUnchanged) {
    PassThrough pass(system, device("Microphone"), device("Veilvox_Feed"), startDelayMs,
                     highWaterMs);
    const auto recorded =
        recordThrough(Path{[&] { pass.start(); }, [&] { pass.stop(); },
                           [&] {
                               return pass.output().ring().available() +
                                      (pass.sharesOneRing() ? 0 : pass.input().ring().available());
                           },
                           [&] {
                               return outputCounters(pass.output()) +
                                      "; input: " + std::to_string(pass.input().overflows()) +
                                      " overflows";
                           }});
    const auto matches =
        windows(voice().phrase1Begin, voice().phrase2End, recorded.samples, voice().samples);
    EXPECT_GT(speechShare(matches, [](const auto& w) { return w.relativeError < 0.1; }), 0.85)
        << recorded.counters;
}

} // namespace
} // namespace vvx::engine
