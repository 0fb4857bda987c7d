#pragma once
// The "Source" menu of the popover as data: a header, the Automatic choice, the microphones in
// the model's order with the check mark on the one in use, and a line that says whether the
// virtual microphone exists. The toolkit turns the entries into its own menu.

#include "app/control/Source.h"
#include "app/control/WidgetModel.h"

#include <optional>
#include <string>
#include <vector>

namespace vvx::ui {

struct SourceMenuEntry {
    enum class Kind { header, choice, separator, note } kind;
    std::string title;
    bool checked = false;
    control::WidgetModel::Choice choice; // what choosing the entry picks (choice entries)
    bool operator==(const SourceMenuEntry&) const = default;
};

// What the menu is built from.
struct SourceMenuState {
    std::vector<control::Source> inputs;
    std::optional<control::Source> automaticInput, activeInput;
    control::WidgetModel::Choice choice;
    bool hasVirtualMic = false;
    bool usesAutomaticInput = false;
    static SourceMenuState of(const control::WidgetModel& model);
};

std::vector<SourceMenuEntry> sourceMenu(const SourceMenuState& state);

// The menu opens with its top-left corner this far below the anchor's bottom-left corner.
inline constexpr double kSourceMenuDrop = 6;

} // namespace vvx::ui
