#pragma once
// What a recorder heard of a switch between two sources of one output: the runs of digital
// silence (exact zeros) in a recording, and the run a switch at a given sample began, found in a
// window around it. The window leaves room for the time the clock's mapping onto the recording
// is off by and for underruns of a busy machine, which are short runs of their own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace vvx::testing {

struct SilentRun {
    std::int64_t begin = 0;
    std::int64_t length = 0;
};

// Runs of exact zeros longer than minLength samples between the first and the last sample that
// is not zero.
inline std::vector<SilentRun> silentRuns(const std::vector<float>& samples,
                                         std::int64_t minLength) {
    std::vector<SilentRun> runs;
    const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0; });
    if (first == samples.end()) return runs;
    const auto last =
        std::find_if(samples.rbegin(), samples.rend(), [](float s) { return s != 0; });
    const auto end = static_cast<std::int64_t>(samples.rend() - last);
    for (auto i = static_cast<std::int64_t>(first - samples.begin()); i < end;) {
        if (samples[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        std::int64_t j = i;
        while (j < end && samples[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > minLength) runs.push_back({i, j - i});
        i = j;
    }
    return runs;
}

struct SwitchSilence {
    SilentRun longest; // the longest run in the window
    SilentRun atClick; // the run beginning nearest the click: the switch's own
};

// The runs that begin in [from, to); nothing when none does.
inline std::optional<SwitchSilence> switchSilence(const std::vector<SilentRun>& runs,
                                                  std::int64_t click, std::int64_t from,
                                                  std::int64_t to) {
    std::optional<SwitchSilence> found;
    for (const auto& run : runs) {
        if (run.begin < from || run.begin >= to) continue;
        if (!found) {
            found = SwitchSilence{run, run};
            continue;
        }
        if (run.length > found->longest.length) found->longest = run;
        if (std::abs(run.begin - click) < std::abs(found->atClick.begin - click))
            found->atClick = run;
    }
    return found;
}

} // namespace vvx::testing
