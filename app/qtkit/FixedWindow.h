#pragma once
// Titled windows that the user doesn't resize: the set-up window, the notices, the alerts, the
// update window, the stick window and the settings window. The window manager learns it twice:
// from the frame's buttons (close, and minimise where asked; never maximise) and from the size
// hints, whose least and greatest sizes agree, which is what stops maximising on window managers
// that ignore the buttons asked for (Openbox: its maximise button then stays greyed out and
// does nothing, or is hidden where the theme hides disabled buttons).

#include <QSize>
#include <QWidget>

namespace vvx::app {

enum class Minimizable : bool { no, yes };

// The frame's buttons only (other flags are dropped: add them after), set before the window
// first shows; for a window that sizes itself as it shows (a message box).
void setFixedFrame(QWidget* window, Minimizable minimizable = Minimizable::no);

// The frame's buttons, and the size fixed.
void makeFixedWindow(QWidget* window, QSize size, Minimizable minimizable = Minimizable::no);

// The height the content needs at the window's width, fixed there: for windows whose text
// changes as they show.
void fixHeightToContent(QWidget* window);

} // namespace vvx::app
