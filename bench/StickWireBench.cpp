#include "app/accessory/AccessoryWire.h"
#include "app/accessory/AudioPacket.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace vvx::accessory;

namespace {
std::vector<std::int16_t> tone(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::int16_t>(8000 * std::sin(0.07 * static_cast<double>(i)));
    return s;
}
} // namespace

// One 20 ms wideband uplink frame coded as an IMA ADPCM packet, as the bridge sends every 20 ms.
static void BM_AdpcmEncodeFrame(benchmark::State& state) {
    auto frame = tone(320);
    ADPCMState adpcm;
    std::uint8_t seq = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(adpcmPacket(seq++, true, adpcm, frame));
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_AdpcmEncodeFrame);

// One 20 ms wideband downlink packet read and decoded.
static void BM_AdpcmDecodeFrame(benchmark::State& state) {
    ADPCMState adpcm;
    auto packet = adpcmPacket(0, true, adpcm, tone(320));
    std::vector<std::int16_t> out(320);
    for (auto _ : state) {
        auto p = readAudioPacket(packet);
        p->decode(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 320);
}
BENCHMARK(BM_AdpcmDecodeFrame);

// Bytes per second through the USB reader's scanner: a second of the stick's traffic (50 audio
// frames, a status, a log line) fed in 8 KiB reads.
static void BM_FrameScanner(benchmark::State& state) {
    ADPCMState adpcm;
    std::vector<std::uint8_t> stream;
    auto frame = tone(320);
    for (int i = 0; i < 50; ++i) {
        auto f =
            AccessoryWire::frame(AccessoryWire::Frame::audio,
                                 adpcmPacket(static_cast<std::uint8_t>(i), true, adpcm, frame));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    auto status =
        AccessoryWire::frame(AccessoryWire::Frame::status, std::vector<std::uint8_t>(24, 2));
    stream.insert(stream.end(), status.begin(), status.end());
    for (char c : std::string("I (1234) vvx: battery 80\n"))
        stream.push_back(static_cast<std::uint8_t>(c));
    std::size_t frames = 0;
    AccessoryWire::FrameScanner scanner([&](std::uint8_t, auto) { ++frames; },
                                        [](std::string_view) {});
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += 8192)
            scanner.feed(
                std::span(stream).subspan(at, std::min<std::size_t>(8192, stream.size() - at)));
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_FrameScanner);
