#pragma once
// Lining a recording up with what was played into it, for tests of live audio paths. A live
// path may add or drop a few milliseconds now and then (underruns, backlog trims), so a long
// signal is compared window by window, each lined up on its own.

#include <cstddef>
#include <span>
#include <vector>

namespace vvx::testing {

struct Match {
    std::ptrdiff_t lag = 0; // recording index of the reference's first sample
    double correlation = 0; // normalised cross-correlation at that lag
};

// The best lag of reference in recording over minLag...maxLag.
Match bestMatch(std::span<const float> reference, std::span<const float> recording,
                std::ptrdiff_t minLag, std::ptrdiff_t maxLag);

struct WindowMatch {
    std::size_t begin = 0; // in the reference
    Match match;
    double relativeError = 0; // RMS of the difference over RMS of the reference window
};

// Every whole window of the reference between begin and end, each matched within slack of
// where the previous one ended (the first where a stretch of three windows from begin lies
// anywhere in the recording); a window that matches
// poorly there is also looked for up to twenty times the slack further on, where a late block
// would have pushed it. A window with one such glitch inside is matched in two parts, before
// the glitch where the previous window ended and after it where its own end is found, leaving
// out a short transition (a fiftieth of the window) after the glitch; its lag is then the
// second part's. A window found nowhere leaves the next one looked for where it would follow.
std::vector<WindowMatch> matchWindows(std::span<const float> reference,
                                      std::span<const float> recording, std::size_t begin,
                                      std::size_t end, std::size_t window, std::ptrdiff_t slack);

// The recording without the silence that a server plays while a live path is late: every
// sample that is exactly zero goes, so the audio on either side of a gap joins up again. Only
// for signals that never hold an exact zero themselves (a voice over a noise floor); what the
// path dropped or changed stays dropped or changed.
std::vector<float> withoutInsertedSilence(std::span<const float> recording);

double rms(std::span<const float> samples);

} // namespace vvx::testing
