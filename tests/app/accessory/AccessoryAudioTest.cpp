// The call-audio bridge against a simulated audio server and a recording link, on virtual time:
// packet sizes by link and rate, the uplink backlog rules, playback of downlink packets, and an
// Opus round trip on a recorded voice.

#include "app/accessory/AccessoryAudio.h"
#include "app/accessory/AudioPacket.h"
#include "engine/formats/Wav.h"
#include "engine/io/StreamResampler.h"
#include "platform/SimulatedAudioSystem.h"
#include "tests/support/DeviceInfo.h"
#include "tests/support/LinkLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace vvx::accessory {
namespace {

using Bytes = std::vector<std::uint8_t>;
// One virtual millisecond on the loop's clock.
constexpr std::int64_t kMs = testing::LinkLoop::kMillis;

// Both devices are set to 16 kHz, the rate that capture() counts its samples in.
platform::AudioDeviceInfo at16k(platform::AudioDeviceInfo info) {
    info.sampleRate = 16000;
    return info;
}

class RecordingLink final : public AccessoryLink {
  public:
    explicit RecordingLink(AccessoryTransport kind) : kind_(kind) {}
    AccessoryTransport kind() const noexcept override { return kind_; }
    bool ready() const noexcept override { return ready_; }
    void send(AccessoryWire::Command, std::span<const std::uint8_t>) override {}
    void sendAudio(std::span<const std::uint8_t> packet) override {
        packets.emplace_back(packet.begin(), packet.end());
    }

    bool ready_ = true;
    std::vector<Bytes> packets;

  private:
    AccessoryTransport kind_;
};

class AccessoryAudioTest : public ::testing::Test {
  protected:
    // The speakers are made the default output, so an output name that isn't found still has a
    // device to play on.
    void SetUp() override {
        mic =
            audio.addDevice(at16k(testing::deviceInfo("Veilvox_Mic", "Veilvox Microphone", 1, 0)));
        speakers = audio.addDevice(at16k(testing::deviceInfo("speakers", "Speakers", 0, 2)));
        audio.setDefault(platform::Direction::output, speakers);
    }

    std::unique_ptr<AccessoryAudio> start(AccessoryTransport kind, int rate,
                                          std::optional<std::string> output = std::nullopt) {
        // Each start makes a new link, so packets counted in one case never carry over into the
        // next.
        link = std::make_shared<RecordingLink>(kind);
        return AccessoryAudio::start({audio, loop.reactor, loop.clock}, link, rate, output);
    }
    platform::SimulatedAudioSystem::Stream* stream(platform::Direction direction) {
        // Gives null when no stream in that direction is open.
        for (auto* s : audio.streams())
            if (s->request().direction == direction) return s;
        return nullptr;
    }
    // Capture of ms milliseconds of a constant at the microphone's 16 kHz.
    void capture(int ms, float value = 0.25f) {
        // At 16 kHz a millisecond is 16 samples, so 60 ms is 960 samples.
        stream(platform::Direction::input)->pushInput(std::vector<float>(16 * ms, value));
    }
    // Moves virtual time forward n × 20 ms in 20 ms steps; the tests expect one packet per step.
    void ticks(int n) { loop.advance(n * 20 * kMs, 20 * kMs); }

    testing::LinkLoop loop;
    platform::SimulatedAudioSystem audio;
    std::uint32_t mic = 0, speakers = 0;
    std::shared_ptr<RecordingLink> link;
};

TEST_F(AccessoryAudioTest, PacketSizesFollowTheLinkAndTheRate) {
    struct Case {
        AccessoryTransport kind;
        int rate;
        std::size_t size;
        std::uint8_t format;
    };
    // Each expected size is 2 header bytes plus 20 ms of 16-bit samples: 2 + 320 × 2 = 642 at 16
    // kHz, and 2 + 160 × 2 = 322 at 8 kHz.
    for (const Case& c : {Case{AccessoryTransport::usb, 16000, 642, 0x21},
                          Case{AccessoryTransport::usb, 8000, 322, 0x20}}) {
        auto bridge = start(c.kind, c.rate);
        ASSERT_TRUE(bridge);
        capture(60); // the narrowband resampler holds a few milliseconds back
        ticks(1);
        ASSERT_EQ(link->packets.size(), 1u) << c.rate;
        EXPECT_EQ(link->packets[0].size(), c.size);
        EXPECT_EQ(link->packets[0][0], 0) << "sequence starts at 0";
        EXPECT_EQ(link->packets[0][1], c.format);
        ticks(1);
        ASSERT_EQ(link->packets.size(), 2u);
        EXPECT_EQ(link->packets[1][0], 1);
    }
    // Over Bluetooth the packet is Opus at the call's rate, far smaller than the samples.
    auto bridge = start(AccessoryTransport::bluetooth, 16000);
    capture(40);
    ticks(1);
    ASSERT_EQ(link->packets.size(), 1u);
    EXPECT_EQ(link->packets[0][1], 0x11);
    // After the 2 header bytes, a packet under 82 bytes leaves at most 80 bytes for the Opus
    // frame.
    EXPECT_LT(link->packets[0].size(), 2u + 80u) << "24 kbit/s is 60 bytes per 20 ms";
}

TEST_F(AccessoryAudioTest, AReadyLinkGetsOnlyTheNewest300MsTwoPacketsPerTickAbove120Ms) {
    auto bridge = start(AccessoryTransport::usb, 16000);
    // The link is not ready from the start, so 2 s of capture piles up unsent over three ticks.
    link->ready_ = false;
    capture(2000);
    ticks(3);
    EXPECT_TRUE(link->packets.empty()) << "nothing goes while the link is not ready";
    link->ready_ = true;
    std::vector<std::size_t> perTick;
    // Only the newest 15 frames of the 2 s are kept. Pairs go at 15, 13, 11, 9 and 7 frames
    // waiting, then single packets from 5 down to 1, then nothing: 15 packets in all.
    for (int i = 0; i < 12; ++i) {
        const auto before = link->packets.size();
        ticks(1);
        perTick.push_back(link->packets.size() - before);
    }
    // 300 ms is 15 frames: pairs while more than 6 frames wait, then one per tick.
    EXPECT_EQ(perTick, (std::vector<std::size_t>{2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0}));
    // The 2 s backlog went in order, without gaps in the sequence.
    for (std::size_t i = 0; i < link->packets.size(); ++i)
        EXPECT_EQ(link->packets[i][0], static_cast<std::uint8_t>(i));
}

TEST_F(AccessoryAudioTest, LevelJumpsToThePeakAndDecaysOverSilence) {
    auto bridge = start(AccessoryTransport::usb, 16000);
    // The level follows the frame's peak, so a frame at 0.5 gives 0.5 at once.
    capture(20, 0.5f);
    ticks(1);
    EXPECT_FLOAT_EQ(bridge->level(), 0.5f);
    capture(20, 0.0f);
    ticks(1);
    // Each silent 20 ms frame multiplies the level by 0.8: 0.5 × 0.8 = 0.4, then 0.4 × 0.8 = 0.32.
    EXPECT_FLOAT_EQ(bridge->level(), 0.4f);
    capture(20, 0.0f);
    ticks(1);
    EXPECT_NEAR(bridge->level(), 0.32f, 1e-6);
}

// Builds a downlink packet as the tests expect one: sequence byte, format byte, then 16-bit
// samples with the low byte first; 160 samples give 2 + 320 = 322 bytes.
Bytes pcmPacket(std::uint8_t seq, bool wide, std::size_t samples, std::int16_t value) {
    Bytes packet{seq, audioFormatByte(AudioCodec::pcm16, wide)};
    for (std::size_t i = 0; i < samples; ++i) {
        packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF));
        packet.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
    }
    return packet;
}

TEST_F(AccessoryAudioTest, NarrowbandDownlinkIsDoubledScaledByTheGainAndPlayed) {
    auto bridge = start(AccessoryTransport::usb, 8000);
    ASSERT_TRUE(bridge->playing());
    // 16384 out of 32768 is 0.5, so with this gain the played level is 0.25.
    bridge->setOutputGain(0.5f);
    // 322 bytes: 160 samples at 8 kHz, 320 at 16 kHz; three of them pass the 60 ms prefill.
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto packet = pcmPacket(i, false, 160, 16384);
        ASSERT_EQ(packet.size(), 322u);
        bridge->receive(packet);
    }
    bridge->receive(Bytes{0, 0x20}); // too short: dropped
    // 960 frames are the three packets at 16 kHz (3 × 320), with two channel samples per frame.
    const auto out = stream(platform::Direction::output)->renderOutput(960);
    ASSERT_EQ(out.size(), 960u * 2);
    // Past the fade-in every sample is 0.5 x 0.5, on both channels.
    EXPECT_NEAR(out[out.size() - 1], 0.25f, 1e-4);
    EXPECT_NEAR(out[out.size() - 2], 0.25f, 1e-4);
}

TEST_F(AccessoryAudioTest, UnknownOutputNamePlaysOnTheDefaultAndNoMicrophoneMeansNoBridge) {
    // No output has this name, yet a bridge still starts.
    auto bridge = start(AccessoryTransport::usb, 16000, "No Such Speaker");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(stream(platform::Direction::output)->request().deviceId, speakers);
    bridge.reset();
    // With the only input device gone, start returns null.
    audio.removeDevice(mic);
    EXPECT_FALSE(start(AccessoryTransport::usb, 16000));
}

// Correlation of a and b at the lag (within 20 ms) where it is highest.
double bestCorrelation(const std::vector<float>& a, const std::vector<float>& b) {
    double best = 0;
    // The lag is how far b trails a, from 0 to 319 samples (under 20 ms at 16 kHz), so a delay
    // added by the decoder still lines up.
    for (std::size_t lag = 0; lag < 320; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
            const auto x = static_cast<double>(a[i]), y = static_cast<double>(b[i + lag]);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // The correlation is normalised, so 1 means the same shape at any scale; a silent side is
        // skipped so nothing divides by zero.
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

TEST(AccessoryOpus, ARecordedVoiceSurvivesTheRoundTripAt24Kbits) {
    // A person saying "Front Center", from the sounds alsa-utils ships.
    const auto wav = engine::Wav::read("/usr/share/sounds/alsa/Front_Center.wav");
    // The recording is resampled to 16 kHz to match the encoder's rate.
    engine::StreamResampler toWide(static_cast<double>(wav.sampleRate), 16000);
    auto voice = toWide.process(wav.samples);
    auto opus = AccessoryOpus::make(16000, AccessoryAudio::kBitRate);
    ASSERT_TRUE(opus);
    // 319 samples is one short of a 20 ms frame at 16 kHz, so nothing is encoded.
    EXPECT_TRUE(opus->encode(std::vector<std::int16_t>(319)).empty()) << "only whole 20 ms frames";
    EXPECT_TRUE(opus->decode({}).empty());

    std::vector<float> decoded;
    std::size_t bytes = 0, frames = 0;
    // Only whole 320-sample frames are encoded; a shorter tail is left out and trimmed from voice
    // below.
    for (std::size_t at = 0; at + 320 <= voice.size(); at += 320, ++frames) {
        std::vector<std::int16_t> frame(320);
        for (std::size_t i = 0; i < 320; ++i)
            frame[i] = static_cast<std::int16_t>(std::lround(voice[at + i] * 32767.0f));
        const auto packet = opus->encode(frame);
        ASSERT_FALSE(packet.empty());
        bytes += packet.size();
        for (auto s : opus->decode(packet))
            decoded.push_back(static_cast<float>(s) / 32768.0f);
    }
    // voice is trimmed to the frames that were encoded, so both signals have the same length.
    voice.resize(frames * 320);
    EXPECT_EQ(decoded.size(), voice.size());
    // Bits divided by seconds: 100 frames of 60 bytes is 48000 bits over 2 s, or 24000 bit/s,
    // under the 26000 limit.
    EXPECT_LE(double(bytes) * 8 / (double(frames) * 0.02), 26000.0) << "about 24 kbit/s";
    EXPECT_GT(bestCorrelation(voice, decoded), 0.8);
}

} // namespace
} // namespace vvx::accessory
