/*
 * Exposes the popover's painted controls to assistive tools through Qt's accessibility API. A
 * factory gives each PopoverPanel a PanelAccessible window whose children are ControlAccessible
 * elements, one per control in the view's list, made on first request and kept by registered id.
 * Each element looks its control up again on every query, so its texts, role, value and actions
 * follow the view's current list. announcePopoverChange compares that list with the one last
 * announced and sends a reorder event or per-element name, state and value events. The factory
 * takes effect once installPopoverAccessible has run.
 */
#include "app/widget/views/PopoverAccessible.h"

#include "app/widget/views/PopoverPanel.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <algorithm>
#include <map>

namespace vvx::app {

namespace {

using ui::AccessibleControl;
using ui::PopoverControl;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One painted control. It stays valid while the view lists it, so an element kept by a tool
// across a change (the picker opening, the microphone going) goes stale instead of acting.
class ControlAccessible final : public QAccessibleInterface,
                                public QAccessibleActionInterface,
                                public QAccessibleValueInterface {
  public:
    // The panel is held by QPointer, so once the panel is destroyed the element reports nothing
    // instead of reaching a deleted widget.
    ControlAccessible(PopoverPanel* panel, PopoverControl control)
        : panel_(panel), control_(control) {}

    // Valid only while the view's list still holds this control.
    bool isValid() const override { return current().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return panel_ ? panel_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return panel_ ? QAccessible::queryAccessibleInterface(panel_.data()) : nullptr;
    }
    // Elements are leaves: no children, and focus is not reported.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    // Description and Help both give the hint.
    QString text(QAccessible::Text t) const override {
        const auto control = current();
        if (!control) return {};
        switch (t) {
        case QAccessible::Name:
            return qs(control->name);
        case QAccessible::Description:
        case QAccessible::Help:
            return qs(control->hint);
        case QAccessible::Value:
            return qs(control->value);
        default:
            return {};
        }
    }
    // Texts come from the view, so setting one is ignored.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!panel_ || !isValid()) return {};
        // The view's rectangle is shifted right by ui::kSideMargin and then mapped to screen
        // coordinates.
        const QRectF body = panel_->view().controlRect(control_).translated(ui::kSideMargin, 0);
        return QRect(panel_->mapToGlobal(body.topLeft().toPoint()), body.size().toSize());
    }

    QAccessible::Role role() const override {
        const auto control = current();
        if (!control) return QAccessible::NoRole;
        // Toggles report as buttons; state() sets their checkable flag.
        return control->role == AccessibleControl::Role::slider ? QAccessible::Slider
                                                                : QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        const auto control = current();
        if (!control) {
            s.invalid = true;
            return s;
        }
        if (control->role == AccessibleControl::Role::toggle) {
            s.checkable = true;
            // The checked mark follows the model's wish to protect, not the control's value text.
            s.checked = panel_->view().model().wantsProtection();
        }
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        // Only the level slider offers a value interface.
        if (t == QAccessible::ValueInterface && isSlider())
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        const auto control = current();
        if (!control) return {};
        switch (control->role) {
        case AccessibleControl::Role::button:
            return {pressAction()};
        case AccessibleControl::Role::toggle:
            return {pressAction(), toggleAction()};
        case AccessibleControl::Role::slider:
            return {increaseAction(), decreaseAction()};
        }
        return {};
    }
    void doAction(const QString& name) override {
        // Names outside the current role's actions are ignored, and so is every name once the
        // control has left the list.
        if (!actionNames().contains(name)) return;
        WidgetView& view = panel_->view();
        if (name == increaseAction())
            view.stepLevel(1);
        else if (name == decreaseAction())
            view.stepLevel(-1);
        else
            view.press(control_, panel_->presenter().now());
        // Refreshed after each action so the painted popover shows the new state.
        panel_->refresh();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The level as a number: 0 Balanced, 1 Strong, 2 Very Strong.
    QVariant currentValue() const override {
        return static_cast<int>(control::rawValue(panel_->view().model().level()));
    }
    void setCurrentValue(const QVariant& value) override {
        if (!isSlider() || !value.canConvert<int>()) return;
        // The step is relative to the current level: from Strong (1), a value of 0 steps -1 and a
        // value of 2 steps +1.
        const int step =
            value.toInt() - static_cast<int>(control::rawValue(panel_->view().model().level()));
        // A value past either end is ignored, as a step past it is.
        if (step == 0 || !control::protectionLevel(value.toInt())) return;
        panel_->view().stepLevel(step);
        panel_->refresh();
    }
    QVariant maximumValue() const override { return 2; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    // A linear search of the view's list on each query, returning a copy of the matching entry.
    std::optional<AccessibleControl> current() const {
        if (!panel_) return std::nullopt;
        for (auto& control : panel_->view().accessibleControls())
            if (control.control == control_) return control;
        return std::nullopt;
    }
    bool isSlider() const { return control_ == PopoverControl::levelSlider; }

    QPointer<PopoverPanel> panel_;
    PopoverControl control_;
};

class PanelAccessible final : public QAccessibleWidget {
  public:
    explicit PanelAccessible(PopoverPanel* panel)
        : QAccessibleWidget(panel, QAccessible::Window, QStringLiteral("Veilvox")), panel_(panel) {}
    ~PanelAccessible() override {
        // Every registered child is deleted with the window's interface.
        for (const auto& [control, id] : children_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        // Children follow the view's list, in its order.
        return static_cast<int>(panel_->view().accessibleControls().size());
    }
    QAccessibleInterface* child(int index) const override {
        const auto controls = panel_->view().accessibleControls();
        if (index < 0 || index >= static_cast<int>(controls.size())) return nullptr;
        // A control keeps one interface across list changes, found through children_.
        return childFor(controls[static_cast<std::size_t>(index)].control);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto controls = panel_->view().accessibleControls();
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (childFor(controls[i].control) == child) return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    // The window carries no actions of its own; its controls do.
    QStringList actionNames() const override { return {}; }

  private:
    QAccessibleInterface* childFor(PopoverControl control) const {
        // A known control's registered id gives back its interface; otherwise one is made and
        // registered, and Qt's registry then owns it.
        if (const auto found = children_.find(control); found != children_.end())
            return QAccessible::accessibleInterface(found->second);
        auto* made = new ControlAccessible(panel_, control);
        children_[control] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    PopoverPanel* panel_;
    // Mutable because children are created on demand from const lookups.
    mutable std::map<PopoverControl, QAccessible::Id> children_;
};

QAccessibleInterface* popoverFactory(const QString&, QObject* object) {
    // Any other object yields nullptr, leaving it to Qt's other factories.
    if (auto* panel = qobject_cast<PopoverPanel*>(object)) return new PanelAccessible(panel);
    return nullptr;
}

} // namespace

void installPopoverAccessible() {
    // The function-local static runs the installation once, however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(popoverFactory);
        return true;
    }();
    (void)installed;
}

void announcePopoverChange(PopoverPanel& panel, std::vector<ui::AccessibleControl>& told) {
    auto now = panel.view().accessibleControls();
    const auto same = [](const AccessibleControl& a, const AccessibleControl& b) {
        return a.control == b.control;
    };
    // Only the sequence of controls is compared; lists of different lengths also count as
    // reordered, such as when the picker opens and adds the slider.
    const bool reordered = !std::equal(now.begin(), now.end(), told.begin(), told.end(), same);
    // With no assistive tool active nothing is sent, but told is still updated below.
    if (QAccessible::isActive()) {
        if (reordered) {
            QAccessibleEvent event(&panel, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        } else {
            // Here both lists have the same length, so told[i] exists for every i.
            QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&panel);
            for (std::size_t i = 0; i < now.size(); ++i) {
                QAccessibleInterface* element = window->child(static_cast<int>(i));
                // A changed name or hint sends a name change.
                if (now[i].name != told[i].name || now[i].hint != told[i].hint) {
                    QAccessibleEvent event(element, QAccessible::NameChanged);
                    QAccessible::updateAccessibility(&event);
                }
                if (now[i].value == told[i].value) continue;
                // A toggle whose value changed also sends a state change flagged as checked,
                // before the value change.
                if (now[i].role == AccessibleControl::Role::toggle) {
                    QAccessible::State checked;
                    checked.checked = true;
                    QAccessibleStateChangeEvent event(element, checked);
                    QAccessible::updateAccessibility(&event);
                }
                // Every changed value is announced with its new text.
                QAccessibleValueChangeEvent event(element, qs(now[i].value));
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    // The current list becomes the baseline for the next comparison.
    told = std::move(now);
}

} // namespace vvx::app
