/*
 * Adapts control::WidgetModel to the shell's Model interface, mostly by forwarding each call to a
 * widget model held by reference, which must outlive the port. Callbacks are set directly on the
 * widget model's members rather than stored in the port. The only conversions are phase, level
 * name and hop.
 */
#pragma once
// The shell's view of the widget model: the real model behind the shell's Model port.

#include "app/control/WidgetModel.h"
#include "app/shell/ShellPorts.h"

namespace vvx::shell {

class WidgetModelPort final : public Model {
  public:
    explicit WidgetModelPort(control::WidgetModel& model) : model_(model) {}
    void setCallbacks(Callbacks callbacks) override;
    void setOnDevicesChanged(std::function<void()> callback) override {
        // Replaces any earlier devices-changed callback instead of adding another one.
        model_.onDevicesChanged = std::move(callback);
    }
    void start() override { model_.start(); }
    void shutdown() override { model_.shutdown(); }
    void setWantsProtection(bool wants) override { model_.setWantsProtection(wants); }
    void toggleLock() override { model_.toggleLock(); }
    void setRequiredUpdate(std::optional<std::string> version) override {
        model_.setRequiredUpdate(std::move(version));
    }
    void setShowingLevels(bool showing) override { model_.setShowingLevels(showing); }
    bool wantsProtection() const override { return model_.wantsProtection(); }
    bool needsSetup() const override { return model_.needsSetup(); }
    bool panelVisible() const override { return model_.panelVisible(); }
    Phase phase() const override;
    bool locked() const override { return model_.locked(); }
    bool micInUse() const override { return model_.micInUse(); }
    std::string levelName() const override;
    // Narrows the widget model's hop value to the int that the Model interface's hopMs returns.
    int hopMs() const override { return static_cast<int>(model_.hop()); }
    bool echoCancellation() const override { return model_.echoCancellation(); }

  private:
    control::WidgetModel& model_;
};

} // namespace vvx::shell
