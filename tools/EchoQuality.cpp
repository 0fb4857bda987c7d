// Echo-cancellation quality on a synthetic room: how far the echo canceller lowers the echo of
// far-end speech (echo return loss enhancement over far-end-only stretches after convergence)
// and how much of the near-end talker survives (correlation of the output with the clean near
// end). Speech comes from espeak-ng, converted to 16 kHz float by sox; the room is a direct path
// plus an exponentially decaying noise tail, behind a pure delay.
//
// Usage: vvx_echo_quality [delay-ms ...]   (default 30 60 90 120)

#include "engine/echo/EchoCanceller.h"
#include "tools/lib/Speech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int rate = 16000;
constexpr int frame = 160;

const char* farText =
    "Good morning, and thank you all for joining the call today. Before we look at the numbers, "
    "I would like to go over the plan for the next quarter. The team has finished the first "
    "version of the new storage system, and the early results are better than we expected. "
    "Reading speed went up by almost a third, while the cost per terabyte stayed the same. "
    "We still have to test the recovery process under heavy load, which will take another two "
    "weeks. After that, the rollout starts with the smallest region, and we move on only when "
    "the error rate stays below the agreed limit for seven days in a row. Please send your "
    "questions before Friday, so that we can answer them at the next meeting.";

const char* nearText = "Sorry to interrupt, could you repeat the figure for the reading speed? "
                       "And who is responsible for the recovery tests in the second region?";

// Direct path plus a diffuse tail decaying by 60 dB in 250 ms, behind `delay` samples.
std::vector<float> room(int delay) {
    std::mt19937 random(2024);
    std::normal_distribution<float> noise(0.f, 1.f);
    const int tail = rate / 4;
    const float tau = 0.25f * rate / 6.9f;
    std::vector<float> h(static_cast<std::size_t>(delay + tail), 0.f);
    h[static_cast<std::size_t>(delay)] = 1.f;
    for (int n = 1; n < tail; ++n) {
        h[static_cast<std::size_t>(delay + n)] +=
            0.3f * noise(random) * std::exp(-static_cast<float>(n) / tau);
    }
    return h;
}

std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<float> y(x.size(), 0.f);
    for (std::size_t k = 0; k < h.size(); ++k) {
        if (h[k] == 0.f) continue;
        for (std::size_t n = k; n < x.size(); ++n)
            y[n] += h[k] * x[n - k];
    }
    return y;
}

double power(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double{x[i]} * double{x[i]};
    return sum / double(std::max<std::size_t>(to - from, 1));
}

// Correlation of a (delayed by lag samples) with b over the frames marked in use.
double correlation(const std::vector<float>& a, const std::vector<float>& b,
                   const std::vector<bool>& use, std::size_t lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t f = 0; f < use.size(); ++f) {
        if (!use[f]) continue;
        for (std::size_t i = f * frame; i < (f + 1) * frame && i + lag < a.size(); ++i) {
            ab += double{a[i + lag]} * double{b[i]};
            aa += double{a[i + lag]} * double{a[i + lag]};
            bb += double{b[i]} * double{b[i]};
        }
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

struct Result {
    double erle;
    double nearCorrelation;
    std::size_t lag;    // the canceller's own processing delay, found by the correlation
    double nearLevelDB; // output level against the clean near end while it talks
    double micCorrelation;
    long failedCalls;
};

Result measure(const std::vector<float>& far, const std::vector<float>& nearTalk, int delayMs) {
    const std::vector<float> echo = convolve(far, room(rate * delayMs / 1000));
    const std::size_t frames = far.size() / frame;

    // Frame activity on the clean signals: active when within 30 dB of the loudest frame.
    auto activity = [&](const std::vector<float>& x) {
        std::vector<double> level(frames);
        for (std::size_t f = 0; f < frames; ++f)
            level[f] = power(x, f * frame, (f + 1) * frame);
        const double loudest = *std::max_element(level.begin(), level.end());
        std::vector<bool> active(frames);
        for (std::size_t f = 0; f < frames; ++f)
            active[f] = level[f] > loudest * 1e-3;
        return active;
    };
    const auto echoActive = activity(echo);
    const auto nearActive = activity(nearTalk);

    // Echo 6 dB below the near-end talker, both measured over their active frames.
    auto activePower = [&](const std::vector<float>& x, const std::vector<bool>& active) {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            if (!active[f]) continue;
            sum += power(x, f * frame, (f + 1) * frame);
            ++count;
        }
        return sum / double(std::max<std::size_t>(count, 1));
    };
    const double scale = std::sqrt(activePower(nearTalk, nearActive) /
                                   activePower(echo, echoActive) * std::pow(10.0, -6.0 / 10.0));
    std::vector<float> mic(far.size());
    std::vector<float> echoPart(far.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        echoPart[i] = static_cast<float>(double{echo[i]} * scale);
        mic[i] = echoPart[i] + nearTalk[i];
    }

    vvx::engine::EchoCanceller canceller;
    std::vector<float> out;
    for (std::size_t f = 0; f < frames; ++f) {
        canceller.feedReference({far.data() + f * frame, frame});
        const auto block = canceller.processCapture({mic.data() + f * frame, frame});
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(mic.size(), 0.f);

    const std::size_t converged = 10 * rate / frame; // judge from 10 s on
    double echoEnergy = 0, residual = 0;
    std::vector<bool> doubleOrNear(frames, false);
    for (std::size_t f = converged; f < frames; ++f) {
        if (nearActive[f]) {
            doubleOrNear[f] = true;
        } else if (echoActive[f]) {
            echoEnergy += power(echoPart, f * frame, (f + 1) * frame);
            residual += power(out, f * frame, (f + 1) * frame);
        }
    }
    // The library delays its output by a few milliseconds; compare at the best lag up to 20 ms.
    Result r{};
    r.erle = 10 * std::log10(echoEnergy / (residual + 1e-30));
    r.nearCorrelation = -2;
    for (std::size_t lag = 0; lag <= 320; ++lag) {
        const double c = correlation(out, nearTalk, doubleOrNear, lag);
        if (c > r.nearCorrelation) {
            r.nearCorrelation = c;
            r.lag = lag;
        }
    }
    double outEnergy = 0, nearEnergy = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!doubleOrNear[f]) continue;
        outEnergy += power(out, f * frame + r.lag, std::min((f + 1) * frame + r.lag, out.size()));
        nearEnergy += power(nearTalk, f * frame, (f + 1) * frame);
    }
    r.nearLevelDB = 10 * std::log10(outEnergy / (nearEnergy + 1e-30));
    r.micCorrelation = correlation(mic, nearTalk, doubleOrNear, 0);
    r.failedCalls = static_cast<long>(canceller.failedCalls());
    return r;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> delays;
    for (int i = 1; i < argc; ++i)
        delays.push_back(std::atoi(argv[i]));
    if (delays.empty()) delays = {30, 60, 90, 120};

    try {
        std::vector<float> far = vvx::tools::speak("en-gb", farText);
        const std::vector<float> talk = vvx::tools::speak("en-us+f3", nearText);
        // The near end speaks twice over the far end, once after convergence at 12 s and once
        // at 24 s; the rest of the time only the far end talks.
        std::vector<float> nearTalk(far.size(), 0.f);
        for (std::size_t start : {std::size_t(12 * rate), std::size_t(24 * rate)}) {
            for (std::size_t i = 0; i < talk.size() / 2 && start + i < nearTalk.size(); ++i) {
                nearTalk[start + i] = talk[i + (start == 12 * rate ? 0 : talk.size() / 2)];
            }
        }
        std::printf("far end %.1f s, near end %.1f s of speech, echo at -6 dB\n",
                    double(far.size()) / rate, double(talk.size()) / rate);
        std::printf(
            "delay ms   ERLE dB   near corr out (lag)   near level out dB   near corr mic   "
            "failed\n");
        for (int delay : delays) {
            const Result r = measure(far, nearTalk, delay);
            std::printf("%8d   %7.1f   %11.3f (%3zu)   %17.1f   %13.3f   %6ld\n", delay, r.erle,
                        r.nearCorrelation, r.lag, r.nearLevelDB, r.micCorrelation, r.failedCalls);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vvx_echo_quality: %s\n", error.what());
        return 1;
    }
    return 0;
}
