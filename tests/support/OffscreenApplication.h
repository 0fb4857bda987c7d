#pragma once
// One QApplication for a test binary, on the offscreen platform: widgets lay out and paint as
// on a display, without one. It is never destroyed: at exit Qt's own globals made after it are
// gone already, and its input devices would reach for them.

#include <QApplication>

namespace vvx::app {

inline void ensureOffscreenApplication() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit it would outlive the devices Qt's own statics tear down (a
    // synthetic key event makes one), and crash there.
    [[maybe_unused]] static auto* application = new QApplication(argc, argv);
}

} // namespace vvx::app
