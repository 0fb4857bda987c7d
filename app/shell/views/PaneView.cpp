/*
 * Gives every settings pane a frameless, vertically scrolling area with no background of its own,
 * and maps each SettingsPane to its factory.
 */
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

#include <QFrame>

namespace vvx::settings {

PaneView::PaneView() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
}

// The page resizes with the area and paints no background, so the window's background shows
// through behind it.
void PaneView::setPage(QWidget* page) {
    page->setAutoFillBackground(false);
    setWidget(page);
}

PaneView* makePane(shell::SettingsPane pane, PaneContext& context) {
    switch (pane) {
    case shell::SettingsPane::about:
        return makeAboutPane(context);
    case shell::SettingsPane::general:
        return makeGeneralPane(context);
    case shell::SettingsPane::audio:
        return makeAudioPane(context);
    case shell::SettingsPane::stick:
        return makeStickPane(context);
    case shell::SettingsPane::updates:
        return makeUpdatesPane(context);
    case shell::SettingsPane::feedback:
        return makeFeedbackPane(context);
    case shell::SettingsPane::uninstall:
        break;
    }
    // uninstall, and any value the switch does not name, gets the uninstall pane.
    return makeUninstallPane(context);
}

} // namespace vvx::settings
