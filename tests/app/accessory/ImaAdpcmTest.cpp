/*
 * Checks the IMA ADPCM codec and the audio packets that carry it. ADPCMState::encode appends two
 * 4-bit codes per byte and ends in a state that decode, started from a fresh state, must also
 * reach. adpcmPacket wraps one frame as a sequence byte, a codec and rate byte, a three-byte
 * header and the codes. The header holds the encoder's state before the frame: a 16-bit
 * little-endian predictor, then the step index. readAudioPacket parses such bytes back, and its
 * decoded samples are compared with what sox decodes from the same blocks written as an IMA ADPCM
 * WAV file.
 */
#include "app/accessory/ImaAdpcm.h"
#include "app/accessory/AudioPacket.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vvx::accessory {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a repeatable signal from a 220 Hz tone, a 1370 Hz tone and noise from a linear
// congruential generator. The generator's top 12 bits minus 2048 give noise in -2048..2047. Tones
// and noise peak at 9000 + 5000 + 2048 = 16048, and std::clamp bounds every value to int16 before
// the cast.
std::vector<std::int16_t> voiceLike(std::size_t n, int rate) {
    std::vector<std::int16_t> s(n);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        double v = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 1370 * t) +
                   static_cast<double>(static_cast<int>(noise >> 20) - 2048);
        // A loud burst drives the step index to its top and the predictor into clamping.
        if (i > n / 2 && i < n / 2 + 400) v = (i % 16 < 8) ? 32767 : -32768;
        s[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return s;
}

// Five samples need three bytes, appended after the 0xEE already in the buffer rather than
// replacing it, so the size goes from 1 to 4. The last byte holds only the fifth code, in its low
// nibble. Encoding nothing appends nothing and leaves the state equal to a default one.
TEST(ImaAdpcm, EncodeAppendsHalfAByteASample) {
    std::vector<std::int16_t> five{1000, -1000, 2000, 0, 500};
    ADPCMState state;
    Bytes out{0xEE};
    state.encode(five, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[3] & 0xF0, 0) << "an odd count leaves the last high nibble empty";
    ADPCMState untouched;
    Bytes none;
    untouched.encode({}, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(untouched, ADPCMState{});
}

TEST(ImaAdpcm, DecodeFollowsTheEncoderAndTracksTheSignal) {
    auto in = voiceLike(1600, 8000);
    ADPCMState enc;
    Bytes codes;
    enc.encode(in, codes);
    ADPCMState dec;
    std::vector<std::int16_t> out(in.size());
    // The sample count is passed alongside the codes: 1600 samples fill exactly 800 code bytes.
    dec.decode(codes, in.size(), out.data());
    EXPECT_EQ(dec, enc) << "the decoder ends in the encoder's state";
    double err = 0, sig = 0;
    // Only samples before the burst, which starts after sample 800, are scored. The score is 10 *
    // log10(sig / err), the signal-to-noise ratio in dB, and it must exceed 15.
    for (std::size_t i = 0; i < 400; ++i) { // before the burst
        err += std::pow(out[i] - in[i], 2);
        sig += std::pow(in[i], 2);
    }
    EXPECT_GT(10 * std::log10(sig / err), 15.0);
}

// Writes packets' ADPCM bodies as an IMA ADPCM WAV file: each body is one block whose header
// predictor the WAV decoder outputs as its first sample.
void writeImaWav(const std::string& path, int rate, const std::vector<Bytes>& bodies) {
    // All bodies are taken to be the size of the first. A WAV block is a body plus the zero byte
    // after the step index, so an 83-byte narrow body (3 header bytes and 80 code bytes) gives
    // blockAlign 84. That gives (84 - 4) * 2 + 1 = 161 samples per block: the header predictor
    // plus 160 coded samples.
    std::uint32_t blockAlign = static_cast<std::uint32_t>(bodies.front().size()) + 1;
    std::uint16_t samplesPerBlock = static_cast<std::uint16_t>((blockAlign - 4) * 2 + 1);
    Bytes data;
    for (const auto& b : bodies) {
        // The packet header's predictor and step index are copied, then the pad byte completes the
        // 4-byte block header, then the codes follow.
        data.insert(data.end(), b.begin(), b.begin() + 3);
        data.push_back(0);
        data.insert(data.end(), b.begin() + 3, b.end());
    }
    Bytes w;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        w.push_back(static_cast<std::uint8_t>(v));
        w.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    u32(static_cast<std::uint32_t>(4 + 28 + 12 + 12 + 8 + data.size()));
    tag("WAVE");
    tag("fmt ");
    // The 20-byte fmt chunk holds format tag 0x11 (IMA ADPCM), one channel, the rate, the average
    // byte rate, block align, 4 bits per sample and a 2-byte extension holding samples per block.
    // For narrow, the byte rate is 8000 * 84 / 161 = 4173 after integer division.
    u32(20);
    u16(0x11);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * blockAlign / samplesPerBlock);
    u16(static_cast<std::uint16_t>(blockAlign));
    u16(4);
    u16(2);
    u16(samplesPerBlock);
    tag("fact");
    u32(4);
    // The fact chunk gives the total decoded sample count, 25 * 161 = 4025 for the narrow run.
    u32(static_cast<std::uint32_t>(bodies.size() * samplesPerBlock));
    tag("data");
    u32(static_cast<std::uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data()), static_cast<std::streamsize>(w.size()));
}

TEST(ImaAdpcm, PacketsDecodeAsSoxDecodesTheSameBlocks) {
    // Narrow encodes 25 frames of 160 samples at 8000 Hz, and wide encodes 25 frames of 320
    // samples at 16000 Hz. One encoder state carries across all packets of a run.
    for (bool wide : {false, true}) {
        int rate = wide ? 16000 : 8000;
        std::size_t frame = wide ? 320 : 160;
        auto in = voiceLike(frame * 25, rate);
        ADPCMState enc;
        std::vector<Bytes> packets;
        for (std::size_t at = 0; at < in.size(); at += frame)
            packets.push_back(adpcmPacket(static_cast<std::uint8_t>(packets.size()), wide, enc,
                                          std::span(in).subspan(at, frame)));

        std::vector<Bytes> bodies;
        for (const auto& p : packets)
            bodies.emplace_back(p.begin() + 2, p.end());
        testing::TempDir dir;
        writeImaWav(dir / "ima.wav", rate, bodies);
        // sox must be on the PATH; it writes the decoded blocks as raw signed 16-bit samples.
        std::string cmd = "sox -q '" + (dir / "ima.wav").string() + "' -t raw -e signed -b 16 '" +
                          (dir / "out.raw").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream raw(dir / "out.raw", std::ios::binary);
        Bytes rawBytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
        // sox emits frame + 1 samples per block at two bytes each: 25 * 161 * 2 = 8050 bytes for
        // narrow.
        ASSERT_EQ(rawBytes.size(), packets.size() * (frame + 1) * 2);

        for (std::size_t k = 0; k < packets.size(); ++k) {
            auto packet = readAudioPacket(packets[k]);
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->codec, AudioCodec::adpcm);
            EXPECT_EQ(packet->sampleRate, rate);
            ASSERT_EQ(packet->sampleCount(), frame);
            std::vector<std::int16_t> ours(frame);
            packet->decode(ours);
            for (std::size_t i = 0; i < frame; ++i) {
                std::size_t at = 2 * (k * (frame + 1) + 1 + i); // sox's first sample is the header
                auto sox = static_cast<std::int16_t>(rawBytes[at] | rawBytes[at + 1] << 8);
                ASSERT_EQ(ours[i], sox) << "packet " << k << " sample " << i << " wide " << wide;
            }
        }
    }
}

// As the cases show, the second byte's high nibble picks the codec (0 ADPCM, 1 Opus, 2 PCM16,
// others rejected) and its low nibble the rate (0 for 8000, 1 for 16000). PCM16 counts whole
// two-byte samples and ignores an odd trailing byte. ADPCM needs its 3-byte header plus at least
// one code byte, which yields two samples. Opus reports no samples.
TEST(AudioPacket, ReadingTable) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool valid;
        AudioCodec codec;
        int rate;
        std::size_t samples;
    };
    const Case cases[] = {
        {"too short", {1, 0x20}, false, {}, 0, 0},
        {"PCM16 with an odd trailing byte",
         {1, 0x20, 1, 0, 2, 0, 9},
         true,
         AudioCodec::pcm16,
         8000,
         2},
        {"wide PCM16", {1, 0x21, 1, 0}, true, AudioCodec::pcm16, 16000, 1},
        {"Opus", {1, 0x11, 0xFC, 0xFF}, true, AudioCodec::opus, 16000, 0},
        {"ADPCM of 5 bytes", {1, 0x00, 0, 0, 0}, false, {}, 0, 0},
        {"ADPCM of 6 bytes", {1, 0x00, 0, 0, 0, 0x77}, true, AudioCodec::adpcm, 8000, 2},
        {"unknown codec 3", {1, 0x30, 0, 0, 0, 0x77}, false, {}, 0, 0},
        {"unknown codec 15", {1, 0xF1, 0, 0, 0, 0x77}, false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        auto p = readAudioPacket(c.bytes);
        ASSERT_EQ(p.has_value(), c.valid) << c.what;
        if (!p) continue;
        EXPECT_EQ(p->codec, c.codec) << c.what;
        EXPECT_EQ(p->sampleRate, c.rate) << c.what;
        EXPECT_EQ(p->sampleCount(), c.samples) << c.what;
    }
    // The PCM16 payload 1,0,2,0 decodes little-endian to 1 and 2.
    std::vector<std::int16_t> pcm(2);
    readAudioPacket(cases[1].bytes)->decode(pcm);
    EXPECT_EQ(pcm, (std::vector<std::int16_t>{1, 2}));
}

TEST(AudioPacket, HeaderIndexAbove88IsClamped) {
    // The same codes from index 200 and from index 88 decode alike.
    Bytes high{0, 0x00, 0x10, 0x00, 200, 0x73, 0x2C};
    // Index 88 is the top of the IMA step table. The predictor bytes 0x10, 0x00 read little-endian
    // as 16, and the two code bytes give four samples.
    Bytes top{0, 0x00, 0x10, 0x00, 88, 0x73, 0x2C};
    std::vector<std::int16_t> a(4), b(4);
    readAudioPacket(high)->decode(a);
    readAudioPacket(top)->decode(b);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], 16); // a step that large moves the predictor far from the header's 16
}

TEST(AudioPacket, SequenceWrapsAndTheEncoderStateCarriesOver) {
    ADPCMState state;
    std::vector<std::int16_t> frame(160, 3000);
    // From a fresh state the header predictor is 0, and 160 samples give 80 code bytes after the 2
    // leading and 3 header bytes.
    auto first = adpcmPacket(255, false, state, frame);
    EXPECT_EQ(first[0], 255);
    EXPECT_EQ(first.size(), 2u + 3u + 80u);
    EXPECT_EQ(first[2] | first[3] << 8, 0) << "the header holds the state before the frame";
    // 255 + 1 is 256, which the uint8_t cast wraps to 0.
    auto second = adpcmPacket(static_cast<std::uint8_t>(first[0] + 1), false, state, frame);
    EXPECT_EQ(second[0], 0);
    EXPECT_NE(second[2] | second[3] << 8, 0) << "the next header carries the running state";
}

} // namespace
} // namespace vvx::accessory
