// Qt's GUI library keeps its font engines and glyph caches, and fontconfig its caches, until the
// process ends and never frees them; the leak checker of the address-sanitizer build would report
// them in every test that draws text, and Qt's frames carry no frame pointers, so their stacks are
// often cut short before any named function. The GUI library and fontconfig are therefore
// suppressed whole; leaks through the widgets library (layouts, items, windows) and through our
// own code still fail the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:QApplicationPrivate::initialize\n"
           "leak:QColormap::initialize\n";
}
