#include "app/accessory/views/StickPaneView.h"
#include "app/shell/views/PaneContext.h"
#include "app/shell/views/PaneViews.h"

namespace vvx::settings {

PaneView* makePane(shell::SettingsPane pane, PaneContext& context) {
    switch (pane) {
    case shell::SettingsPane::about:
        return makeAboutPane(context);
    case shell::SettingsPane::general:
        return makeGeneralPane(context);
    case shell::SettingsPane::audio:
        return makeAudioPane(context);
    case shell::SettingsPane::stick:
        return makeStickPane({context.stick, context.stickPageURL, context.openURL,
                              context.runAlert,
                              [] { return paneHero(shell::SettingsPane::stick); }});
    case shell::SettingsPane::updates:
        return makeUpdatesPane(context);
    case shell::SettingsPane::feedback:
        return makeFeedbackPane(context);
    case shell::SettingsPane::uninstall:
        break;
    }
    return makeUninstallPane(context);
}

} // namespace vvx::settings
