#pragma once
// One QApplication for a test binary, on the offscreen platform: widgets lay out and paint as
// on a display, without one.

#include <QApplication>

namespace vvx::app {

inline void ensureOffscreenApplication() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
}

} // namespace vvx::app
