#pragma once
// Voice Check's own words: the verdict headline, the lean's spoken value, the history key, the
// window lights and the popover button. Where the original wording named the Dock, the window
// goes to the task bar here.

#include "app/voicecheck/VoiceCheckFeed.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vvx::voicecheck::texts {

struct Headline {
    std::string_view text;
    bool human = false, ai = false; // coloured with the verdict colour, else white
    double opacity = 1;
};
Headline verdictTitle(VoiceCheckFeed::Verdict verdict);

// The lean row's accessibility value: "Human", "AI" or "Unsure".
std::string_view leanValue(const Reading& current);
inline constexpr std::string_view voiceLabel = "Voice";
inline constexpr std::string_view chartLabel = "The last minute";

inline constexpr std::string_view keyOldest = "1 min ago";
inline constexpr std::string_view keyNewest = "now";
inline constexpr std::array<std::string_view, 3> keyNames{"Human", "AI", "No speech"};
// The three shares as whole percentages, halves away from zero; en dashes without any.
std::array<std::string, 3> keyValues(const std::optional<VoiceCheckFeed::Shares>& shares);

inline constexpr std::string_view closeLight = "Close";
inline constexpr std::string_view minimizeLight = "Minimise to the task bar";
inline constexpr std::string_view windowTitle = "Voice Check";

inline constexpr std::string_view buttonLabel = "Voice Check";
std::string_view buttonHelp(bool windowOpen);

} // namespace vvx::voicecheck::texts
