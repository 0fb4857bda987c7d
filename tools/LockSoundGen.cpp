// Writes the application's lock click, "lock.mp3": a stand-in sound of our own, a short
// mechanical-sounding tick (a burst of filtered noise for the latch, then two damped partials
// for the body), 44.1 kHz mono, about 0.15 s.
//
//   vvx_lock_sound OUTPUT.mp3

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <vector>

namespace {

std::vector<float> click(double rate) {
    const auto length = static_cast<std::size_t>(0.15 * rate);
    std::vector<float> out(length);
    std::uint32_t noise = 0x1234567u;
    double lowPassed = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise >> 8) / double(1 << 24) * 2 - 1;
        lowPassed += 0.35 * (white - lowPassed);
        const double latch = lowPassed * std::exp(-t / 0.004);
        const double attack = std::min(1.0, t / 0.0015);
        const double body =
            attack * (0.55 * std::sin(2 * std::numbers::pi * 1850 * t) * std::exp(-t / 0.022) +
                      0.30 * std::sin(2 * std::numbers::pi * 3150 * t) * std::exp(-t / 0.012));
        out[i] = static_cast<float>(0.7 * (0.6 * latch + body));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vvx_lock_sound OUTPUT.mp3\n";
        return 2;
    }
    constexpr int rate = 44100;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::cerr << "vvx_lock_sound: " << sf_strerror(nullptr) << "\n";
        return 1;
    }
    const auto samples = click(rate);
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        std::cerr << "vvx_lock_sound: writing " << argv[1] << " failed\n";
        return 1;
    }
    return 0;
}
