#pragma once
// The Bluetooth linking sheet: a modal dialog over the settings window that lists the nearby
// unpaired sticks, shows the linking flow's messages and the bond's code, offers to try again
// after a failure and confirms when the stick is linked. Whoever presents it ends the linking
// when it goes away, however it was dismissed.

#include "app/accessory/StickViewState.h"

#include <QDialog>

class QVBoxLayout;

namespace vvx::settings {

class StickLinkSheetView final : public QDialog {
  public:
    static constexpr int kWidth = 440;

    StickLinkSheetView(accessory::StickPort& stick, QWidget* parent);
    void refresh();

  private:
    void rebuild(const accessory::StickViewState& state);

    accessory::StickPort& stick_;
    QVBoxLayout* column_;
    QWidget* content_ = nullptr;
    std::string shown_;
};

} // namespace vvx::settings
