"""Where an element of the application shows on the screen, read from the accessibility bus.

Usage: find_on_screen.py ROLE NAME [--gone]
       find_on_screen.py --heading
Finds the first element of a window of the application "veilvox" with that role (as AT-SPI
names it: "push button", "heading", ...) and name that shows on the screen and sits still (the
same extents a moment apart: a page's entrance animation has ended). Prints its centre relative
to its window, then the window's width, height and title: "X Y WIDTH HEIGHT TITLE". The caller
adds where the window really is: the toolkit's idea of it can lag behind the window manager's
frame. Exits 1 without output when there is none yet; the caller waits and asks again. A click
there lands on the element whatever fonts the machine has. With --gone, exits 0 when no
such element shows any more (its step has left the screen), 1 while one does. With --heading,
prints the name of the first heading that shows (a page's current step), or nothing.
"""
import sys
import time

import pyatspi

if sys.argv[1:] == ["--heading"]:
    role, name = "heading", None
else:
    role, name = sys.argv[1], sys.argv[2]
gone = sys.argv[3:] == ["--gone"]


def shown(element):
    states = element.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def find(element, depth=0):
    if depth > 60:
        return None
    try:
        if element.getRoleName() == role and name in (None, element.name) and shown(element):
            return element
        for i in range(element.childCount):
            child = element.getChildAtIndex(i)
            if child is not None:
                found = find(child, depth + 1)
                if found is not None:
                    return found
    except Exception:  # an element gone while the tree was walked
        return None
    return None


def extents(element):
    box = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def offset_in_window(element):
    """Where the element's extents start within its window, and the window. A web page's
    elements are placed against the page's document, and the document against the widget that
    shows it: the engine's idea of where that widget sits on the screen can miss its place in the
    window (below a menu bar, under the window manager's title bar)."""
    document = None
    while True:
        if document is None and element.getRoleName() == "document web":
            document = element
        parent = element.parent
        if parent is None or parent.getRoleName() == "application":
            window = extents(element)
            if document is None:
                return window[0], window[1], element
            page, holder = extents(document), extents(document.parent)
            return (page[0] - holder[0] + window[0], page[1] - holder[1] + window[1], element)
        element = parent


for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name.lower() != "veilvox":
        continue
    element = find(app)
    if element is None:
        continue
    if gone:
        sys.exit(1)
    if name is None:
        print(element.name)
        sys.exit(0)
    try:
        first = extents(element)
        time.sleep(0.3)
        x, y, width, height = extents(element)
        wx, wy, window = offset_in_window(element)
        wwidth, wheight = extents(window)[2:]
        title = window.name
    except Exception:
        sys.exit(1)
    if (x, y, width, height) != first or width <= 0 or height <= 0:
        sys.exit(1)
    print(x + width // 2 - wx, y + height // 2 - wy, wwidth, wheight, title)
    sys.exit(0)
sys.exit(0 if gone else 1)
