/*
 * Maps each settings pane to its fixed facts (name, title, subtitle, symbol, tint) through one
 * constexpr switch, which every lookup here reads. It also tracks the selected pane and notifies
 * listeners when it changes. paneNamed inverts rawValue by scanning kAllPanes, so a name resolves
 * only if some pane in that array reports it.
 */
#include "app/shell/SettingsPane.h"

#include "app/shell/SettingsTexts.h"

namespace vvx::shell {
namespace {

// Every attribute of one pane; the views point into string literals, so they stay valid for the
// program's whole run.
struct PaneFacts {
    std::string_view raw, title, subtitle, symbol;
    Tint tint;
};

constexpr PaneFacts facts(SettingsPane pane) noexcept {
    switch (pane) {
    case SettingsPane::about:
        return {"about", texts::kProduct, "", "info.circle.fill", {0.04, 0.52, 1.0}};
    case SettingsPane::general:
        return {"general",
                texts::kGeneral,
                texts::kGeneralSubtitle,
                "gearshape.fill",
                {0.56, 0.56, 0.56}};
    case SettingsPane::audio:
        return {"audio", texts::kAudio, texts::kAudioSubtitle, "waveform", {0.49, 0.23, 0.93}};
    case SettingsPane::stick:
        return {"stick", texts::kStick, texts::kStickSubtitle, "", {1.0, 0.45, 0.1}};
    case SettingsPane::updates:
        return {"updates",
                texts::kUpdates,
                texts::kUpdatesSubtitle,
                "arrow.triangle.2.circlepath",
                {0.04, 0.52, 1.0}};
    case SettingsPane::feedback:
        return {"feedback",
                texts::kFeedback,
                texts::kFeedbackSubtitle,
                "bubble.left.fill",
                {0.2, 0.78, 0.35}};
    case SettingsPane::uninstall:
        // Uninstall shares the return below, which also answers for any value outside the listed
        // enumerators, so the function always yields facts.
        break;
    }
    return {"uninstall",
            texts::kUninstallTitle,
            texts::kUninstallSubtitle,
            "trash.fill",
            {1.0, 0.27, 0.23}};
}

} // namespace

std::string_view rawValue(SettingsPane pane) noexcept {
    return facts(pane).raw;
}

std::optional<SettingsPane> paneNamed(std::string_view raw) noexcept {
    // A linear search over the seven panes: "audio" matches at the third entry and yields
    // SettingsPane::audio, while "Audio" matches nothing.
    for (const auto pane : kAllPanes)
        if (facts(pane).raw == raw) return pane;
    return std::nullopt;
}

std::string_view title(SettingsPane pane) noexcept {
    return facts(pane).title;
}

std::string_view subtitle(SettingsPane pane) noexcept {
    return facts(pane).subtitle;
}

std::string_view symbol(SettingsPane pane) noexcept {
    return facts(pane).symbol;
}

Tint tint(SettingsPane pane) noexcept {
    return facts(pane).tint;
}

void SettingsNav::setPane(SettingsPane pane) {
    // Compared before assigning, so onSelect fires only on a real change while onChange fires on
    // every call, even when the same pane is set again.
    const bool changed = pane != pane_;
    pane_ = pane;
    if (changed && onSelect) onSelect();
    if (onChange) onChange(pane_);
}

} // namespace vvx::shell
