/*
 * Turns the feed's verdict, current reading and shares into the strings and styling the window
 * shows.
 */
#include "app/voicecheck/VoiceCheckTexts.h"

#include <cmath>
#include <cstdio>

namespace vvx::voicecheck::texts {

// An enum value outside the four cases falls through to an empty headline at full opacity.
Headline verdictTitle(VoiceCheckFeed::Verdict verdict) {
    switch (verdict) {
    case VoiceCheckFeed::Verdict::quiet:
        return {"No one speaking", false, false, 0.32};
    case VoiceCheckFeed::Verdict::unsure:
        return {"Listening\u2026", false, false, 0.5};
    case VoiceCheckFeed::Verdict::human:
        return {"Human voice", true, false, 0.75};
    case VoiceCheckFeed::Verdict::ai:
        return {"AI voice", false, true, 0.8};
    }
    return {};
}

// The 0.32 cut matches the feed's decisionLean but has no hold, so after a human verdict a lean of
// 0.2 reads "Unsure" while the verdict stays human.
std::string_view leanValue(const Reading& current) {
    const float lean = current.human - current.ai;
    if (lean > 0.32f) return "Human";
    if (lean < -0.32f) return "AI";
    return "Unsure";
}

// llround rounds halves away from zero, so a share of 0.125 becomes 12.5 and prints "13%". A
// non-finite share prints a dash alone.
std::array<std::string, 3> keyValues(const std::optional<VoiceCheckFeed::Shares>& shares) {
    if (!shares) return {"\u2013", "\u2013", "\u2013"};
    const auto percent = [](double share) {
        if (!std::isfinite(share)) return std::string("\u2013");
        char text[32];
        std::snprintf(text, sizeof text, "%lld%%", std::llround(share * 100));
        return std::string(text);
    };
    return {percent(shares->human), percent(shares->ai), percent(shares->other)};
}

std::string_view buttonHelp(bool windowOpen) {
    return windowOpen ? "Close Voice Check" : "Voice Check: is that voice human or AI?";
}

} // namespace vvx::voicecheck::texts
