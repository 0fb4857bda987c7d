#pragma once
// The Audio pane's logic: echo cancellation, the microphone choice and the virtual
// microphone's state, all read live from the model and written back through it.
//
// The picker tags automatic as none and each microphone by its name, so a microphone whose
// name is empty stays a choice of its own.

#include "app/shell/SettingsModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vvx::shell {

class AudioPane {
  public:
    struct Option {
        std::string label;
        std::optional<std::string> tag; // none: automatic
        std::uint32_t id = 0;           // the device; 0 for automatic
        bool operator==(const Option&) const = default;
    };
    enum class DriverTone { red, orange, green };
    struct DriverStatus {
        DriverTone tone;
        const char* text;
    };

    explicit AudioPane(SettingsModel& model) : model_(model) {}

    bool echoCancellation() const { return model_.echoCancellation(); }
    void setEchoCancellation(bool on) { model_.setEchoCancellation(on); }

    // "Automatic (…)" first, then one option per microphone in the model's order; a divider
    // belongs after the first option when there is more than one.
    std::vector<Option> sourceOptions() const;
    std::optional<std::string> selection() const;
    void choose(const std::optional<std::string>& tag) { model_.chooseSource(tag); }

    DriverStatus driverStatus() const;
    static std::string meetingAppHint();
    static std::string microphoneLabel();

  private:
    SettingsModel& model_;
};

} // namespace vvx::shell
