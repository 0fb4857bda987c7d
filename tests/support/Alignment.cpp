#include "tests/support/Alignment.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vvx::testing {
namespace {

constexpr std::ptrdiff_t lostSearchSlacks = 20;
// A window that matches worse than this is also tried in two parts around a glitch.
constexpr double splitTriedAbove = 0.01;
constexpr std::size_t anchorWindows = 3;
constexpr double steersAbove = 0.5;

double correlationAt(std::span<const float> a, std::span<const float> b, std::ptrdiff_t lag,
                     std::size_t step) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); i += step) {
        const auto j = static_cast<std::ptrdiff_t>(i) + lag;
        if (j < 0 || j >= static_cast<std::ptrdiff_t>(b.size())) continue;
        const double x = a[i], y = b[static_cast<std::size_t>(j)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The reference window against the recording at lagBefore up to a split and at lagAfter from
// there on, the split chosen where that fits best; the samples of the transition after it (a
// fade, or the first of what a late block brings) are left out. Returns the relative error of
// the samples compared.
double relativeErrorAcrossSplit(std::span<const float> piece, std::span<const float> recording,
                                std::ptrdiff_t lagBefore, std::ptrdiff_t lagAfter) {
    const auto squaredError = [&](std::size_t i, std::ptrdiff_t lag) {
        const auto j = lag + static_cast<std::ptrdiff_t>(i);
        const double heard = j >= 0 && j < static_cast<std::ptrdiff_t>(recording.size())
                                 ? double{recording[static_cast<std::size_t>(j)]}
                                 : 0.0;
        const double d = heard - double{piece[i]};
        return d * d;
    };
    const std::size_t n = piece.size();
    const std::size_t transition = n / 50;
    // From i on: the error at lagAfter, and the reference's energy.
    std::vector<double> errorAfter(n + 1, 0.0), energyAfter(n + 1, 0.0);
    for (std::size_t i = n; i-- > 0;) {
        errorAfter[i] = errorAfter[i + 1] + squaredError(i, lagAfter);
        energyAfter[i] = energyAfter[i + 1] + double{piece[i]} * double{piece[i]};
    }
    double errorBefore = 0, energyBefore = 0, best = std::numeric_limits<double>::infinity();
    for (std::size_t split = 0; split < n; ++split) {
        if (split > 0) {
            errorBefore += squaredError(split - 1, lagBefore);
            energyBefore += double{piece[split - 1]} * double{piece[split - 1]};
        }
        const std::size_t resume = std::min(n, split + transition);
        const double energy = energyBefore + energyAfter[resume];
        if (energy > 0) best = std::min(best, (errorBefore + errorAfter[resume]) / energy);
    }
    return std::sqrt(best);
}

} // namespace

// Coarse on every 4th sample and every 2nd lag, then exact around the best coarse lag.
Match bestMatch(std::span<const float> reference, std::span<const float> recording,
                std::ptrdiff_t minLag, std::ptrdiff_t maxLag) {
    Match coarse{minLag, -2};
    for (std::ptrdiff_t lag = minLag; lag <= maxLag; lag += 2) {
        const double c = correlationAt(reference, recording, lag, 4);
        if (c > coarse.correlation) coarse = {lag, c};
    }
    Match fine{coarse.lag, -2};
    for (std::ptrdiff_t lag = coarse.lag - 3; lag <= coarse.lag + 3; ++lag) {
        const double c = correlationAt(reference, recording, lag, 1);
        if (c > fine.correlation) fine = {lag, c};
    }
    return fine;
}

std::vector<WindowMatch> matchWindows(std::span<const float> reference,
                                      std::span<const float> recording, std::size_t begin,
                                      std::size_t end, std::size_t window, std::ptrdiff_t slack) {
    std::vector<WindowMatch> out;
    end = std::min(end, reference.size());
    if (begin + window > end) return out;
    // Where the first window lies: found by a longer stretch, which a glitch near its start
    // can't hide and which nothing else in the recording resembles by chance.
    const auto lastOf = [&](std::size_t length) {
        return static_cast<std::ptrdiff_t>(recording.size() - std::min(recording.size(), length));
    };
    const std::size_t anchor = std::min(end - begin, anchorWindows * window);
    std::ptrdiff_t lag =
        bestMatch(reference.subspan(begin, anchor), recording, 0, lastOf(anchor)).lag;
    for (std::size_t at = begin; at + window <= end; at += window) {
        const auto piece = reference.subspan(at, window);
        const auto last = lastOf(window);
        Match match = bestMatch(piece, recording, lag - slack, lag + slack);
        // A block that came late (or a backlog trimmed at once) moves the rest of the recording
        // by more than the slack: look further ahead rather than lose track for good.
        if (match.correlation < 0.9) {
            const Match ahead = bestMatch(piece, recording, lag + slack,
                                          std::min(last, lag + lostSearchSlacks * slack));
            if (ahead.correlation > match.correlation) match = ahead;
        }
        std::vector<float> difference(window);
        for (std::size_t i = 0; i < window; ++i) {
            const auto j = match.lag + static_cast<std::ptrdiff_t>(i);
            const float heard = j >= 0 && j < static_cast<std::ptrdiff_t>(recording.size())
                                    ? recording[static_cast<std::size_t>(j)]
                                    : 0.0f;
            difference[i] = heard - piece[i];
        }
        double error = rms(difference) / std::max(rms(piece), 1e-12);
        // The glitch may lie inside the window: the part before it where the previous window
        // left off, the part after it where the window's end is found.
        if (error > splitTriedAbove) {
            const auto tail = piece.subspan(window - window / 4);
            const auto offset = static_cast<std::ptrdiff_t>(window - window / 4);
            Match ending = bestMatch(tail, recording, lag + offset - slack, lag + offset + slack);
            if (ending.correlation < 0.9) {
                const Match ahead =
                    bestMatch(tail, recording, lag + offset + slack,
                              std::min(last + offset, lag + offset + lostSearchSlacks * slack));
                if (ahead.correlation > ending.correlation) ending = ahead;
            }
            const double split =
                relativeErrorAcrossSplit(piece, recording, lag, ending.lag - offset);
            if (split < error) {
                error = split;
                match.lag = ending.lag - offset;
            }
        }
        // A window found nowhere (changed beyond recognition) must not steer the next ones.
        if (match.correlation >= steersAbove || error <= splitTriedAbove) lag = match.lag;
        lag += static_cast<std::ptrdiff_t>(window);
        out.push_back({at, match, error});
    }
    return out;
}

std::vector<float> withoutInsertedSilence(std::span<const float> recording) {
    std::vector<float> kept;
    kept.reserve(recording.size());
    std::copy_if(recording.begin(), recording.end(), std::back_inserter(kept),
                 [](float s) { return s != 0.0f; });
    return kept;
}

double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples)
        sum += double{s} * double{s};
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace vvx::testing
