#pragma once
// One look for what Qt draws by itself around our painted views: the application's typeface;
// menus, the windows' menu bars and tooltips in the popover's dark glass with a check mark (not
// a box) by the chosen entry; alerts in the settings window's light, with the application's icon
// and room for their text; thin rounded scroll bars and white rounded pop-up buttons, with the
// application's violet for what is chosen.

#include <QApplication>
#include <QString>

namespace vvx::app {

QString appStyleSheet();
// Sets the style sheet and the style that draws the menus' check marks.
void applyAppStyle(QApplication& application);

} // namespace vvx::app
