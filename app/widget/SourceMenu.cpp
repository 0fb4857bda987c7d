#include "app/widget/SourceMenu.h"

#include <algorithm>

namespace vvx::ui {

SourceMenuState SourceMenuState::of(const control::WidgetModel& model) {
    return {model.inputs(), model.automaticInput(),         model.activeInput(),
            model.choice(), model.virtualMic().has_value(), model.usesAutomaticInput()};
}

std::vector<SourceMenuEntry> sourceMenu(const SourceMenuState& state) {
    using Kind = SourceMenuEntry::Kind;
    std::vector<SourceMenuEntry> menu;
    menu.push_back({Kind::header, "Source", false, {}});
    std::string automatic = "Automatic";
    if (state.automaticInput) automatic += " (" + state.automaticInput->name + ")";
    menu.push_back({Kind::choice, automatic, state.usesAutomaticInput, {}});
    menu.push_back({Kind::separator, "", false, {}});
    // The chosen name is looked up in the list; the mark then follows the active input's id,
    // so of two microphones with one name only the one in use carries it.
    const bool chosenListed =
        state.choice.name &&
        std::any_of(state.inputs.begin(), state.inputs.end(),
                    [&](const control::Source& s) { return s.name == *state.choice.name; });
    for (const auto& source : state.inputs) {
        const bool checked =
            chosenListed && state.activeInput && state.activeInput->id == source.id;
        menu.push_back({Kind::choice, source.name, checked, {source.name}});
    }
    menu.push_back({Kind::separator, "", false, {}});
    menu.push_back({Kind::note,
                    state.hasVirtualMic ? "Goes out as the \u201CVeilvox\u201D microphone"
                                        : "The \u201CVeilvox\u201D microphone is missing",
                    false,
                    {}});
    return menu;
}

} // namespace vvx::ui
