/*
 * An abstract port through which the settings panes read and change the protection model, plus one
 * implementation that forwards every call to a control::WidgetModel held by reference. Panes read
 * the level, echo cancellation, the microphone list, the automatic pick and the stored choice.
 * They write the level, echo and source choice. WidgetSettingsModel keeps no state of its own, so
 * each read reflects the widget model at that moment.
 */
#pragma once
// The protection model as the settings panes use it: the level, echo cancellation, the
// microphones and the choice among them, and the virtual microphone's state.

#include "app/control/ProtectionLevel.h"
#include "app/control/Source.h"
#include "app/control/WidgetModel.h"

#include <optional>
#include <string>
#include <vector>

namespace vvx::shell {

// Panes depend on this interface rather than on WidgetModel, so any implementation of it can drive
// a pane.
class SettingsModel {
  public:
    virtual ~SettingsModel() = default;
    virtual control::ProtectionLevel level() const = 0;
    virtual void setLevel(control::ProtectionLevel level) = 0;
    virtual bool echoCancellation() const = 0;
    virtual void setEchoCancellation(bool on) = 0;
    virtual std::vector<control::Source> inputs() const = 0;
    virtual std::optional<control::Source> automaticInput() const = 0;
    // The stored choice: a microphone's name, or none for automatic.
    virtual std::optional<std::string> choiceName() const = 0;
    virtual bool usesAutomaticInput() const = 0;
    virtual void chooseSource(std::optional<std::string> name) = 0;
    virtual bool virtualMicPresent() const = 0;
    virtual bool driverNeedsUpdate() const = 0;
};

class WidgetSettingsModel final : public SettingsModel {
  public:
    explicit WidgetSettingsModel(control::WidgetModel& model) : model_(model) {}
    control::ProtectionLevel level() const override { return model_.level(); }
    void setLevel(control::ProtectionLevel level) override { model_.setLevel(level); }
    bool echoCancellation() const override { return model_.echoCancellation(); }
    void setEchoCancellation(bool on) override { model_.setEchoCancellation(on); }
    std::vector<control::Source> inputs() const override { return model_.inputs(); }
    std::optional<control::Source> automaticInput() const override {
        return model_.automaticInput();
    }
    // Exposes only the name of the widget model's stored choice; an empty optional is what
    // automaticInput and usesAutomaticInput describe.
    std::optional<std::string> choiceName() const override { return model_.choice().name; }
    bool usesAutomaticInput() const override { return model_.usesAutomaticInput(); }
    void chooseSource(std::optional<std::string> name) override {
        // Builds the widget model's choice from the name alone, so passing nullopt reads back from
        // choiceName as nullopt, meaning automatic.
        model_.chooseSource({std::move(name)});
    }
    // Panes learn only whether the virtual microphone exists; the widget model's details of it
    // stay behind this port.
    bool virtualMicPresent() const override { return model_.virtualMic().has_value(); }
    bool driverNeedsUpdate() const override { return model_.driverNeedsUpdate(); }

  private:
    // Only a reference is kept, so the widget model must outlive this adapter.
    control::WidgetModel& model_;
};

} // namespace vvx::shell
