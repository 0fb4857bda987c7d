#include "tests/support/Alignment.h"

#include <algorithm>
#include <cmath>

namespace vvx::testing {
namespace {

constexpr std::ptrdiff_t lostSearchSlacks = 20;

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
    std::ptrdiff_t lag = 0;
    for (std::size_t at = begin; at + window <= std::min(end, reference.size()); at += window) {
        const auto piece = reference.subspan(at, window);
        const auto last =
            static_cast<std::ptrdiff_t>(recording.size() - std::min(recording.size(), window));
        Match match = out.empty() ? bestMatch(piece, recording, 0, last)
                                  : bestMatch(piece, recording, lag - slack, lag + slack);
        // A block that came late (or a backlog trimmed at once) moves the rest of the recording
        // by more than the slack: look further ahead rather than lose track for good.
        if (!out.empty() && match.correlation < 0.9) {
            const Match ahead = bestMatch(piece, recording, lag + slack,
                                          std::min(last, lag + lostSearchSlacks * slack));
            if (ahead.correlation > match.correlation) match = ahead;
        }
        lag = match.lag + static_cast<std::ptrdiff_t>(window);
        std::vector<float> difference(window);
        for (std::size_t i = 0; i < window; ++i) {
            const auto j = match.lag + static_cast<std::ptrdiff_t>(i);
            const float heard = j >= 0 && j < static_cast<std::ptrdiff_t>(recording.size())
                                    ? recording[static_cast<std::size_t>(j)]
                                    : 0.0f;
            difference[i] = heard - piece[i];
        }
        out.push_back({at, match, rms(difference) / std::max(rms(piece), 1e-12)});
    }
    return out;
}

double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples)
        sum += double{s} * double{s};
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace vvx::testing
