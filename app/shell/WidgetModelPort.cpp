/*
 * Implements the parts of WidgetModelPort that do more than forward: installing the shell's
 * callbacks on the widget model, translating its phase, and turning its level into a display name.
 */
#include "app/shell/WidgetModelPort.h"

namespace vvx::shell {

void WidgetModelPort::setCallbacks(Callbacks callbacks) {
    // The widget model calls these members itself; the port keeps no copy of the callbacks.
    model_.onLockChange = std::move(callbacks.onLockChange);
    model_.onOpenSettings = std::move(callbacks.onOpenSettings);
    model_.onShowRequiredUpdate = std::move(callbacks.onShowRequiredUpdate);
    model_.onToggleVoiceCheck = std::move(callbacks.onToggleVoiceCheck);
    model_.onVirtualMicMissing = std::move(callbacks.onVirtualMicMissing);
}

Model::Phase WidgetModelPort::phase() const {
    switch (model_.phase()) {
    case control::WidgetModel::Phase::off:
        return Phase::off;
    case control::WidgetModel::Phase::starting:
        return Phase::starting;
    case control::WidgetModel::Phase::protecting:
        return Phase::protecting;
    }
    // Reached only for a value outside the three listed phases, which reads as off.
    return Phase::off;
}

std::string WidgetModelPort::levelName() const {
    return std::string(control::displayName(model_.level()));
}

} // namespace vvx::shell
