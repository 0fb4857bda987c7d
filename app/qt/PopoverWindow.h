#pragma once
// A small stand-in for the popover until its own views exist: the status line, its detail and
// the lock, which the button or Space works through the model's lock gate.

#include "app/control/WidgetModel.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace vvx::app {

class PopoverWindow final : public QWidget {
  public:
    explicit PopoverWindow(control::WidgetModel& model);
    std::function<void()> onClose;
    // Shows the panel with its top edge at `anchor`'s y, centred on its x, inside the screen.
    void showAt(QPoint anchor, bool makeKey);
    void refresh();

  protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    control::WidgetModel& model_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* lock_;
};

} // namespace vvx::app
