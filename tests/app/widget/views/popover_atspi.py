"""The popover as a screen reader on the accessibility bus finds and works it.

Usage: popover_atspi.py VEILVOX SETTINGS_JSON

Starts a second instance of VEILVOX, which asks the running one to show its popover, and takes
the popover from the events that announce it (a popup is not a child of the application's
node). Then checks each control's role, name and description, presses the lock through its
action and steps the level slider up through its action. Exits non-zero with the reason.
"""
import json
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

veilvox, settings_path = sys.argv[1], sys.argv[2]
found = {}


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def on_event(event):
    try:
        source = event.source
        if source.name == "Veilvox" and source.getRoleName() in ("frame", "window") \
                and source.childCount >= 4:
            found["popover"] = source
            pyatspi.Registry.stop()
    except Exception:  # an element gone while its event was queued
        pass


def reopen():
    # Again until the popover shows: an instance still starting may miss the first request, and
    # one with the popover open ignores the request.
    subprocess.Popen([veilvox], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return True


pyatspi.Registry.registerEventListener(on_event, "window:activate", "object:state-changed:showing")
reopen()
GLib.timeout_add(2000, reopen)
# A loaded two-core machine takes long to start a second instance and to register the popover.
ANNOUNCE_SECONDS = 120
GLib.timeout_add(ANNOUNCE_SECONDS * 1000, lambda: pyatspi.Registry.stop() or False)
pyatspi.Registry.start()
popover = found.get("popover")
if popover is None:
    fail(f"waited {ANNOUNCE_SECONDS} s for a window \"Veilvox\" with its controls to be announced "
         "(window:activate or object:state-changed:showing) on the accessibility bus")


def controls():
    return [popover.getChildAtIndex(i) for i in range(popover.childCount)]


def until(check, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    fail(f"waited {seconds} s: {what}")


def act(element, name):
    action = element.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if name not in names:
        fail(f"{element.name!r} has no {name!r} action, only {names}")
    action.doAction(names.index(name))


expected = [
    ("push button", "Voice Check", "Voice Check: is that voice human or AI?"),
    ("push button", "Settings", "Settings"),
    ("push button", "Protection level", "Protection level: Balanced"),
    ("push button", "Veilvox", "Reshapes your voice so AI can't transcribe it"),
]
seen = [(c.getRoleName(), c.name, c.description) for c in controls()]
if seen[:4] != expected:
    fail(f"controls {seen}")
if len(seen) != 5 or seen[4][2] != "The source to protect":
    fail(f"no source button: {seen}")

lock = controls()[3]
if lock.getState().contains(pyatspi.STATE_CHECKED):
    fail("the lock reads as on before any press")
act(lock, "Press")
until(lambda: controls()[3].getState().contains(pyatspi.STATE_CHECKED),
      "the lock's press action did not turn it on")
until(lambda: controls()[3].description == "Stops reshaping your voice",
      "the lock's hint did not follow")

act(controls()[2], "Press")
until(lambda: popover.childCount == 1, "the level icon's press did not open the picker")
slider = controls()[0]
if (slider.getRoleName(), slider.name) != ("slider", "Protection level"):
    fail(f"picker shows {slider.getRoleName()} {slider.name!r}")
act(slider, "Increase")


def stored_level():
    try:
        with open(settings_path) as f:
            return json.load(f).get("protectionStrength")
    except (OSError, ValueError):
        return None


until(lambda: stored_level() == 1, "the slider's increase action did not store Strong")
until(lambda: slider.queryValue().currentValue == 1, "the slider's value did not follow")
print("ok")
