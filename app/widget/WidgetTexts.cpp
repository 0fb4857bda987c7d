/*
 * Produces the popover's user-facing strings: tooltips and accessibility names, values and hints
 * of the stream row and lock, the protection level descriptions, and shortened microphone names.
 * Each function maps its arguments straight to text, with no state.
 */
#include "app/widget/WidgetTexts.h"

namespace vvx::ui {

std::string sourceDisplayName(std::string_view name) {
    constexpr std::string_view suffix = " Microphone";
    // The match is case-sensitive and needs something before the suffix, so " Microphone" alone is
    // kept as it is.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
    return std::string(name);
}

std::string micEndHelp(const std::optional<std::string>& activeInput) {
    // With no active input the text reads "Microphone: none."
    return "Microphone: " + activeInput.value_or("none") + ". Click to choose the source.";
}

std::string virtualMicEndHelp(bool protecting) {
    const std::string lead =
        "Apps recording from \u201CVeilvox\u201D (the computer\u2019s microphone) get ";
    return lead + (protecting ? "your reshaped voice."
                              : "your voice unchanged. Click the lock to reshape it.");
}

std::string lockHelp(const LockState& state) {
    // An update due takes over only while protection is not wished; with protection on, the lock
    // still offers to stop it.
    if (state.updateRequired && !state.wantsProtection) return "Update Veilvox to keep using it";
    if (state.interactive())
        return state.wantsProtection ? "Stop protection (Space)" : "Go veilvox (Space)";
    // A lock that ignores the pointer explains why: the status detail, or the title when there is
    // none.
    return state.statusDetail.value_or(state.statusTitle);
}

std::string_view lockValue(bool wantsProtection) {
    return wantsProtection ? "On" : "Off";
}

std::string_view lockHint(bool wantsProtection) {
    return wantsProtection ? "Stops reshaping your voice"
                           : "Reshapes your voice so AI can't transcribe it";
}

std::string_view levelDescription(control::ProtectionLevel level) {
    switch (level) {
    case control::ProtectionLevel::balanced:
        return "Strong protection with the most natural sound.";
    case control::ProtectionLevel::strong:
        return "More protection; your voice sounds a little more processed.";
    case control::ProtectionLevel::veryStrong:
        return "The most protection; the processing is easiest to hear.";
    }
    // Reached only for a value outside the three levels.
    return "";
}

std::string levelCaptionHelp(control::ProtectionLevel level) {
    // The caption is the level's own description followed by one general sentence.
    return std::string(levelDescription(level)) +
           " Stronger levels protect more but sound more processed.";
}

std::string levelIconHelp(control::ProtectionLevel level) {
    return "Protection level: " + std::string(control::displayName(level));
}

} // namespace vvx::ui
