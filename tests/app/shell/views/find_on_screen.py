"""Where an element of the application shows on the screen, read from the accessibility bus.

Usage: find_on_screen.py ROLE NAME [--gone]
       find_on_screen.py --heading
Prints the centre of the first element of a window of the application "veilvox" with that role
(as AT-SPI names it: "push button", "page tab", ...) and name that shows on the screen and sits
still (the same extents a moment apart: a page's entrance animation has ended), as "X Y" in
screen pixels. Exits 1 without output when there is none yet; the caller waits and asks again.
A click there lands on the element whatever fonts the machine has. With --gone, exits 0 when no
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
    except Exception:
        sys.exit(1)
    if (x, y, width, height) != first or width <= 0 or height <= 0:
        sys.exit(1)
    print(x + width // 2, y + height // 2)
    sys.exit(0)
sys.exit(0 if gone else 1)
