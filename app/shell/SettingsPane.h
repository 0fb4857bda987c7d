#pragma once
// The panes of the settings window in their order, with the name each goes by (the launch
// switch "--settings=" names one), its title, subtitle, symbol and tint; and the selection that
// the sidebar and the detail share.

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace vvx::shell {

enum class SettingsPane { about, general, audio, stick, updates, feedback, uninstall };

inline constexpr std::array<SettingsPane, 7> kAllPanes = {
    SettingsPane::about,   SettingsPane::general,  SettingsPane::audio,    SettingsPane::stick,
    SettingsPane::updates, SettingsPane::feedback, SettingsPane::uninstall};

struct Tint {
    double red, green, blue;
};

std::string_view rawValue(SettingsPane pane) noexcept;
// Exact, case-sensitive; any other text names no pane.
std::optional<SettingsPane> paneNamed(std::string_view raw) noexcept;
std::string_view title(SettingsPane pane) noexcept;
// Empty for About, which has no hero.
std::string_view subtitle(SettingsPane pane) noexcept;
// The glyph of the pane's tile; empty for the stick, whose tile draws the stick itself.
std::string_view symbol(SettingsPane pane) noexcept;
Tint tint(SettingsPane pane) noexcept;

// The selected pane. Views learn of a new selection through onSelect (only when it differs);
// onChange hears every assignment, so the window's title follows even a repeated choice.
class SettingsNav {
  public:
    SettingsPane pane() const { return pane_; }
    void setPane(SettingsPane pane);

    std::function<void()> onSelect;
    std::function<void(SettingsPane)> onChange;

  private:
    SettingsPane pane_ = SettingsPane::general;
};

} // namespace vvx::shell
