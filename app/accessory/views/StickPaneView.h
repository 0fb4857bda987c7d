#pragma once
// The Stick pane of the settings window: the stick's firmware, its live status, the settings of
// a paired stick and the ways to link one. The window that hosts it gives it the stick, the
// page about the stick and how to open it, how to ask a question, and the pane's header.

#include "app/accessory/StickViewState.h"
#include "app/qtkit/PaneKit.h"
#include "app/setup/Alert.h"

#include <QWidget>

#include <functional>
#include <string>

namespace vvx::settings {

struct StickPaneContext {
    accessory::StickPort& stick;
    std::string stickPageURL; // the maker's page about the stick
    std::function<void(const std::string&)> openURL;
    setup::RunAlert runAlert;
    std::function<QWidget*()> hero;
};

PaneView* makeStickPane(StickPaneContext context);

} // namespace vvx::settings
